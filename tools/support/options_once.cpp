#include "support/options_once.h"

namespace kxc_tools {

std::string OptionsOnce::repeated(const std::string& option) {
  if (seen_.insert(option).second) return "";
  return option + " is given more than once; give it once";
}

}  // namespace kxc_tools
