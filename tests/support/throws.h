#pragma once
// Checks that a call fails with an exception of a given type and message:
//
//   EXPECT_TRUE(throwsContaining<YamlError>([&] { parseYaml("a: ["); }, "line 1"));
//   EXPECT_TRUE(throwsExactly<GhostLoadError>([&] { load(folder); }, "ghost.yaml not found"));
//   EXPECT_TRUE(throwsContaining<HttpError>([&] { fetch(url); }, {"404", url}));
//
// The failure says what happened instead: no exception, another type, or another message.

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace ostrelle::test {

namespace detail {

// The readable name of a type ("ostrelle::YamlError").
inline std::string typeName(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 ? name.get() : type.name();
}

template <typename Exception>
bool isA(const std::exception& e) {
  if constexpr (std::is_same_v<Exception, std::exception>)
    return true;
  else
    return dynamic_cast<const Exception*>(&e) != nullptr;
}

template <typename Exception, typename Call, typename Matches>
::testing::AssertionResult throwsMatching(Call&& call, std::string_view expected, const char* how,
                                          Matches matches) {
  static_assert(std::is_base_of_v<std::exception, Exception>);
  const std::string wanted = typeName(typeid(Exception));
  try {
    call();
  } catch (const std::exception& e) {
    if (!isA<Exception>(e))
      return ::testing::AssertionFailure() << "threw " << typeName(typeid(e)) << " (\"" << e.what()
                                           << "\") instead of " << wanted;
    if (matches(std::string_view(e.what()), expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "threw " << typeName(typeid(e)) << " with \"" << e.what() << "\", which does not "
           << how << " \"" << expected << "\"";
  } catch (...) {
    return ::testing::AssertionFailure() << "threw something other than " << wanted;
  }
  return ::testing::AssertionFailure() << "threw nothing; expected " << wanted;
}

}  // namespace detail

// Success when `call()` throws an Exception whose message contains `part`.
template <typename Exception, typename Call>
::testing::AssertionResult throwsContaining(Call&& call, std::string_view part) {
  return detail::throwsMatching<Exception>(
      call, part, "contain",
      [](std::string_view message, std::string_view p) { return message.find(p) != message.npos; });
}

// Success when `call()` throws an Exception whose message contains every one of `parts`.
template <typename Exception, typename Call>
::testing::AssertionResult throwsContaining(Call&& call,
                                            std::initializer_list<std::string_view> parts) {
  std::string all;
  for (std::string_view part : parts) all += (all.empty() ? "" : "\", \"") + std::string(part);
  return detail::throwsMatching<Exception>(call, all, "contain each of",
                                           [parts](std::string_view message, std::string_view) {
                                             for (std::string_view part : parts)
                                               if (message.find(part) == message.npos) return false;
                                             return true;
                                           });
}

// Success when `call()` throws an Exception whose message is `message`.
template <typename Exception, typename Call>
::testing::AssertionResult throwsExactly(Call&& call, std::string_view message) {
  return detail::throwsMatching<Exception>(
      call, message, "equal",
      [](std::string_view m, std::string_view wanted) { return m == wanted; });
}

}  // namespace ostrelle::test
