/*
 * Converts the remembered window places to and from one text entry and keeps them ordered by
 * latest use. read() hands the entry to parse(), which splits it at semicolons and has parseItem()
 * check each item; write() takes the reverse path through format(). Because screen names are
 * escaped, the text can be split before anything is decoded. remember() maintains the order that
 * firstOn() relies on.
 */
#include "stores/window_positions.h"

#include <algorithm>
#include <charconv>
#include <iostream>

#include "stores/general_data.h"

namespace ostrelle {

namespace {

// Screen names are the window system's; the few characters the format uses are escaped.
std::string escape(std::string_view name) {
  std::string out;
  for (char c : name) {
    // '%' is escaped too, or a screen named "A%3B" would come back as "A;". The cast keeps UTF-8
    // bytes out of the control range, so they pass unchanged.
    if (c == '%' || c == ';' || c == '=' || static_cast<unsigned char>(c) < 0x20) {
      static const char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[static_cast<unsigned char>(c) >> 4];
      out += hex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // Two digits must follow the '%': for "%4", i is 0 and the size 2, so it is refused before
    // from_chars could read past the end.
    if (i + 2 >= text.size()) return std::nullopt;
    // from_chars stops at a non-digit without an error, so for "%4G" only the comparison of `end`
    // catches the bad digit.
    auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// Far beyond any desktop, far below where the window arithmetic (a rectangle's right edge,
// its centre, the balloon's offset added) would overflow.
constexpr int kMaxCoordinate = 1 << 24;

std::optional<ScreenPosition> parseItem(std::string_view item) {
  // The numbers hold no '=', so the last one is the separator; "A=B=1,2,0,0" still gives the name
  // "A=B".
  const size_t equals = item.rfind('=');
  if (equals == std::string_view::npos) return std::nullopt;
  ScreenPosition p;
  std::optional<std::string> name = unescape(item.substr(0, equals));
  if (!name) return std::nullopt;
  p.screen = std::move(*name);
  // This order is the order of the numbers in the text and has to match format().
  int* fields[] = {&p.x, &p.y, &p.balloon_dx, &p.balloon_dy};
  const char* at = item.data() + equals + 1;
  const char* end = item.data() + item.size();
  for (size_t i = 0; i < 4; ++i) {
    auto [next, ec] = std::from_chars(at, end, *fields[i]);
    if (ec != std::errc() || *fields[i] > kMaxCoordinate || *fields[i] < -kMaxCoordinate)
      return std::nullopt;
    at = next;
    if (i < 3) {
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
  }
  // Anything after the fourth number, as in "A=1,2,3,4,5", spoils the whole item.
  if (at != end) return std::nullopt;
  return p;
}

}  // namespace

WindowPositions WindowPositions::parse(std::string_view text) {
  WindowPositions out;
  while (!text.empty()) {
    const size_t semicolon = text.find(';');
    const std::string_view item = text.substr(0, semicolon);
    // Without a semicolon the item was the whole rest. npos + 1 would wrap to 0 and yield the same
    // text forever, so this case empties it.
    text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    if (item.empty()) continue;
    std::optional<ScreenPosition> p = parseItem(item);
    if (!p) {
      std::cerr << "ostrelle: data.yaml: " << kWindowPositionsEntry << ": \"" << item
                << "\" cannot be read; left out\n";
      continue;
    }
    // The first item of a screen wins, being the later used one, which keeps one entry per screen.
    const bool known = std::any_of(out.entries.begin(), out.entries.end(),
                                   [&](const ScreenPosition& e) { return e.screen == p->screen; });
    if (!known) out.entries.push_back(std::move(*p));
  }
  return out;
}

std::string WindowPositions::format() const {
  std::string out;
  for (const ScreenPosition& p : entries) {
    if (!out.empty()) out += ';';
    out += escape(p.screen) + '=' + std::to_string(p.x) + ',' + std::to_string(p.y) + ',' +
           std::to_string(p.balloon_dx) + ',' + std::to_string(p.balloon_dy);
  }
  return out;
}

WindowPositions WindowPositions::read(const GeneralData& data) {
  const std::optional<std::string> text = data.get(kWindowPositionsEntry);
  return text ? parse(*text) : WindowPositions{};
}

void WindowPositions::write(GeneralData& data) const {
  if (entries.empty())
    data.erase(kWindowPositionsEntry);
  else
    data.set(kWindowPositionsEntry, format());
}

void WindowPositions::remember(ScreenPosition position) {
  // `position` is the function's own copy, so a caller may pass an element of `entries` even
  // though it is erased here.
  std::erase_if(entries, [&](const ScreenPosition& e) { return e.screen == position.screen; });
  entries.insert(entries.begin(), std::move(position));
}

std::optional<ScreenPosition> WindowPositions::firstOn(
    const std::vector<std::string>& present) const {
  // The order of `entries` decides, not that of `present`: entries B, A with A, B present give B.
  for (const ScreenPosition& p : entries)
    if (std::find(present.begin(), present.end(), p.screen) != present.end()) return p;
  return std::nullopt;
}

}  // namespace ostrelle
