// Options that take a value are given once. With the last one winning, a
// second --isa or --memory-map at the end of a build line would silently
// stand for the first; refusing it names the mistake.
#ifndef KXC_TOOLS_OPTIONS_ONCE_H
#define KXC_TOOLS_OPTIONS_ONCE_H

#include <set>
#include <string>

namespace kxc_tools {

class OptionsOnce {
 public:
  // "" the first time option is seen; the usage message after that.
  std::string repeated(const std::string& option);

 private:
  std::set<std::string> seen_;
};

}  // namespace kxc_tools

#endif
