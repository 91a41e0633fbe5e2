// A pointer for end-to-end tests on a wlroots compositor without input devices: it creates a
// virtual pointer (the compositor's virtual-pointer protocol), which gives the seat a pointer
// while it lives, and plays the steps given on the command line:
//
//   wayland_pointer [at X Y | down | up | wait MS]...
//
// `at` puts the pointer at X, Y on the first output (absolute, in the output's pixels, which
// must be 1280 x 800); `down` and `up` press and release the left button. One device serves
// the whole sequence, so a press and its release reach the same pointer of the client.

#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The protocol's two interfaces, as its description defines them (requests only: neither
// has events).
extern const wl_interface pointer_interface;

const wl_interface* create_types[] = {&wl_seat_interface, &pointer_interface};
const wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", create_types},
    {"destroy", "", nullptr},
};
const wl_interface manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, nullptr};

const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},   {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},   {"axis", "uuf", no_types},
    {"frame", "", nullptr},        {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types}, {"axis_discrete", "uufi", no_types},
    {"destroy", "", nullptr},
};
const wl_interface pointer_interface = {"zwlr_virtual_pointer_v1", 1, 9,
                                        pointer_requests,          0, nullptr};

enum : uint32_t { kMotionAbsolute = 1, kButton = 2, kFrame = 4, kDestroy = 8 };
constexpr uint32_t kLeftButton = 0x110;  // BTN_LEFT
constexpr uint32_t kWidth = 1280, kHeight = 800;

wl_proxy* manager = nullptr;
wl_seat* seat = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, manager_interface.name) == 0)
    manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &manager_interface, 1));
  else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat)
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registry_listener = {global, global_remove};

uint32_t now() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

int main(int argc, char** argv) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "wayland_pointer: cannot connect to the compositor\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, nullptr);
  wl_display_roundtrip(display);
  if (!manager) {
    std::fprintf(stderr, "wayland_pointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  auto* pointer = wl_proxy_marshal_constructor(manager, 0, &pointer_interface, seat, nullptr);
  wl_display_roundtrip(display);
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "at" && i + 2 < argc) {
      const auto x = static_cast<uint32_t>(std::atoi(argv[i + 1]));
      const auto y = static_cast<uint32_t>(std::atoi(argv[i + 2]));
      i += 2;
      wl_proxy_marshal(pointer, kMotionAbsolute, now(), x, y, kWidth, kHeight);
    } else if (step == "down" || step == "up") {
      wl_proxy_marshal(pointer, kButton, now(), kLeftButton, step == "down" ? 1u : 0u);
    } else if (step == "wait" && i + 1 < argc) {
      wl_display_flush(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
      continue;
    } else {
      std::fprintf(stderr, "wayland_pointer: unknown step %s\n", step.c_str());
      return 2;
    }
    wl_proxy_marshal(pointer, kFrame);
    wl_display_roundtrip(display);
  }
  wl_proxy_marshal(pointer, kDestroy);
  wl_proxy_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
