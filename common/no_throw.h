// How no C++ exception leaves a function of the public header:
//  - Message text is built only inside tell() (diagnostics.h), which runs
//    only when a Diagnostics sink is attached and swallows what building the
//    text throws. The exported functions attach none, so their paths build
//    no strings at all.
//  - Allocation on those paths is malloc/calloc or new (std::nothrow), whose
//    failure is a null that takes the operation's failure path.
//  - What remains able to throw is the attribute map (a hash map of
//    vectors) and console writes when a caller has turned on exceptions of
//    std::cout or std::cerr. The code that uses them catches and releases
//    what it holds; as a last line every exported function that can reach
//    them runs its body through noThrow(), which turns an exception into the
//    function's failure result.
#ifndef KXC_COMMON_NO_THROW_H
#define KXC_COMMON_NO_THROW_H

namespace kx_compiler {

// body(), or failure if it throws.
template <typename Result, typename Body>
Result noThrow(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace kx_compiler

#endif
