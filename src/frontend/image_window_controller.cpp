/*
 * Builds the character window and keeps its picture, size, opacity and clickable area in step with
 * the shell and the settings. The constructor creates the window and its view, then applies the
 * settings, which need both. A change of the view's shape leads to updateInputRegion and on to
 * whoever asked to hear of the figure. face_ remembers the resting picture, so that showMouth can
 * put another in its place and return to it.
 */
#include "frontend/image_window_controller.h"

#include <QMenu>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "frontend/accessibility.h"
#include "frontend/character_keys.h"
#include "frontend/draggable_image_view.h"
#include "frontend/draggable_window.h"
#include "frontend/edit_actions.h"
#include "frontend/history_window.h"
#include "frontend/memory_window.h"
#include "frontend/platform.h"
#include "ghosts/shell.h"
#include "host/host_actions.h"

namespace ostrelle {

namespace {

// The path of `surface_id` in the host's current shell, or nothing (with a line on
// standard error) when the shell has no such surface.
std::optional<std::string> surfacePath(HostActions& host, int surface_id) {
  const std::shared_ptr<const Shell> shell = host.currentShell();
  if (!shell) {
    std::cerr << "ostrelle: no shell loaded; surface " << surface_id << " not shown\n";
    return std::nullopt;
  }
  try {
    // An id outside the shell is an expected case and ends in a log line; other exceptions pass on
    // to the caller.
    return shell->getSurfacePathFromId(surface_id);
  } catch (const std::out_of_range& e) {
    std::cerr << "ostrelle: surface " << surface_id << " not shown: " << e.what() << '\n';
    return std::nullopt;
  }
}

}  // namespace

ImageWindowController::ImageWindowController(HostActions& baseWare, TellUser tellUser)
    : baseWare_(baseWare), tellUser_(std::move(tellUser)) {
  window_ = std::make_unique<DraggableWindow>(
      platform::NSRect{0, 0, double(kCharacterSize), double(kCharacterSize)});
  setupWindow();
  // No voice hook can be set yet, so this first call reaches the window only.
  applySettings(baseWare_.settings());
}

ImageWindowController::~ImageWindowController() = default;

void ImageWindowController::setupWindow() {
  platform::setupTitlelessWindow(window_.get(), /*clear=*/true);
  // The content view spans the whole window; the view draws the picture's own shadow.
  pictures_ = std::make_unique<SurfacePictures>(tellUser_, window_.get());
  imageView_ = new DraggableImageView(QRect(QPoint(0, 0), window_->size()), this, std::string(),
                                      window_.get());
  // Needs pictures_ and imageView_, both made just above. The shape callback is set only
  // afterwards; the constructor's applySettings sets the input region for this first picture.
  setSurfaceId_(0);
  imageView_->setShapeChanged([this] {
    updateInputRegion();
    if (figureChanged_) figureChanged_();
  });
  new CharacterKeys(imageView_, {[this] { OnClicked(); }, [this] { openMenuFromKeyboard(); },
                                 [this] { stopTalking(); }});
  describeForAccessibility(window_.get(), QStringLiteral("キャラクター"),
                           QStringLiteral("ostrelle のゴースト。"));
  describeForAccessibility(
      imageView_, QStringLiteral("ゴースト"),
      QStringLiteral(
          "クリックかスペースキーで話しかけ、右クリックかメニューキーでメニューを開きます。"
          "Escape で返事を止めます。"));
  window_->setWindowTitle("ostrelle");
  platform::setFloatingWindowLevel(window_.get());
  addEditActions(window_.get());
}

// scale_ and clickThrough_ are stored before the calls that read them. Opacity goes from percent
// to a fraction: 80 gives 0.8, and with click-through on 0.8 * 0.5 = 0.4.
void ImageWindowController::applySettings(const Settings& settings) {
  scale_ = settings.scale;
  fitToScreen();
  clickThrough_ = settings.click_through;
  imageView_->setAppearance(settings.scale,
                            settings.opacity / 100.0 * (clickThrough_ ? kClickThroughFade : 1.0));
  updateInputRegion();
  if (applyVoice_) applyVoice_(settings);
}

void ImageWindowController::fitToScreen() {
  // Multiplied before dividing, as integer division would make 75 / 100 zero; this way 75 % gives
  // 375.
  int side = kCharacterSize * scale_ / 100;
  // No larger than the screen it stands on, or its feet would be cut off.
  const QRect area = platform::availableAreaOf(window_->geometry());
  if (!area.isEmpty()) side = std::min({side, area.width(), area.height()});
  const QRect before = window_->geometry();
  if (before.width() == side && before.height() == side) return;
  // QRect::bottom() is top + height - 1, hence the + 1. A window with top 100 and height 500 has
  // its bottom at 599; shrunk to 250 it gets top 350, and its bottom is 599 again.
  QRect after(before.left(), before.bottom() + 1 - side, side, side);
  // The feet stay where they stand, on the screen.
  if (!area.isEmpty() && after.bottom() > area.bottom()) after.moveBottom(area.bottom());
  // The side is at most the area's height, so moving the top into the area cannot push the feet
  // out below.
  if (!area.isEmpty() && after.top() < area.top()) after.moveTop(area.top());
  window_->setGeometry(after);
  imageView_->setGeometry(QRect(0, 0, side, side));
}

void ImageWindowController::openMenuFromKeyboard() {
  std::unique_ptr<QMenu> menu = imageView_->createContextMenu();
  const QRect figure = imageView_->figureRect();
  // exec() returns only once the menu has closed, so the local pointer keeps it alive long enough.
  menu->exec(
      imageView_->mapToGlobal(figure.isEmpty() ? imageView_->rect().center() : figure.center()));
}

// An empty region and a cleared one are opposites: the first lets every click through, the second
// makes the whole window take them. Call this after any change of click-through or of the
// picture's shape.
void ImageWindowController::updateInputRegion() {
  if (clickThrough_)
    platform::setInputRegion(window_.get(), QRegion());
  else if (imageView_->pictureShape().isEmpty())
    platform::clearInputRegion(window_.get());  // no picture: the window must stay reachable
  else
    platform::setInputRegion(window_.get(), imageView_->pictureShape());
}

QRect ImageWindowController::figureOnScreen() const {
  const QRect figure = imageView_->figureRect();
  const QRect frame = window_->geometry();
  if (figure.isEmpty()) return frame;
  // The figure is measured within the view, so the window's corner and the view's place are added:
  // a figure at (50, 20) in a window at (200, 100), with the view at its origin, lies at (250,
  // 120).
  return figure.translated(frame.topLeft() + imageView_->pos());
}

void ImageWindowController::setSurfaceId_(int surface_id) {
  face_ = surface_id;
  // A new face ends any open mouth, so a later showMouth with the same id counts as a change.
  mouth_.reset();
  const std::shared_ptr<const Shell> shell = baseWare_.currentShell();
  const std::optional<std::string> path = surfacePath(baseWare_, surface_id);
  if (!shell || !path) return;
  const SurfacePicture picture = pictures_->load(*path, *shell, currentGhostName());
  imageView_->showPicture(picture.path, picture.image);
}

std::string ImageWindowController::currentGhostName() const {
  // The ghost menu's name for the folder of the current shell; else the folder's own name.
  const std::string folder = currentGhostFolder(baseWare_);
  for (const auto& [path, name] : baseWare_.ghostMenuEntries().ghosts)
    if (path == folder) return name;
  return std::filesystem::path(folder).filename().string();
}

// Repeating the current state does nothing. With face 3, showMouth(7) shows picture 7 and
// showMouth with none shows 3 again; face_ itself never changes here.
void ImageWindowController::showMouth(std::optional<int> open_mouth) {
  if (open_mouth == mouth_) return;
  mouth_ = open_mouth;
  if (auto path = surfacePath(baseWare_, open_mouth.value_or(face_)))
    imageView_->setSurface_(*path);
}

void ImageWindowController::show() {
  fitToScreen();
  platform::makeKeyAndOrderFront(window_.get());
  // The native window exists from now on at the latest.
  updateInputRegion();
}

void ImageWindowController::OnClicked() {
  baseWare_.pokeGhost();
}

void ImageWindowController::showMemory() {
  if (!memory_) memory_ = std::make_unique<MemoryWindow>(baseWare_.memoryActions());
  memory_->open();
}

// The window is made once and kept, but the conversations are fetched at every opening.
void ImageWindowController::showHistory() {
  if (!history_) history_ = std::make_unique<HistoryWindow>(baseWare_);
  history_->show(baseWare_.conversationHistory());
}

}  // namespace ostrelle
