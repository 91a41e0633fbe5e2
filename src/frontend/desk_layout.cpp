#include "frontend/desk_layout.h"

#include <QEvent>
#include <vector>

#include "frontend/balloon_frame.h"
#include "frontend/desk_geometry.h"
#include "frontend/draggable_window.h"
#include "frontend/image_window_controller.h"
#include "frontend/platform.h"
#include "frontend/talk_window_controller.h"
#include "host/host_actions.h"

namespace ostrelle {

namespace {

// The head's height in the figure, from its top.
constexpr double kHeadHeight = 0.12;

}  // namespace

DeskLayout::DeskLayout(HostActions& host, ImageWindowController& character,
                       TalkWindowController& talk, TellUser tellUser)
    : host_(host), character_(character), talk_(talk), tellUser_(std::move(tellUser)) {
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  QObject::connect(&saveTimer_, &QTimer::timeout, this, [this] { saveNow(); });
  // On native Wayland the balloon can only stay beside the character as a surface of it.
  platform::attachToWindow(talk_.window(), character_.window());
  restore();
  character_.window()->installEventFilter(this);
  // A new picture or size moves the head: the balloon follows at once.
  character_.setFigureChanged([this] { placeBalloon(); });
  talk_.window()->installEventFilter(this);
  placeBalloon();
}

void DeskLayout::restore() {
  const WindowPositions stored = host_.windowPositions();
  if (stored.entries.empty()) return;  // today's place: bottom left
  std::vector<std::string> names;
  std::vector<QRect> areas;
  for (const platform::ScreenArea& screen : platform::screenAreas()) {
    names.push_back(screen.name);
    areas.push_back(screen.available);
  }
  // The screen used last that is still there; else the last place, brought onto a screen.
  const ScreenPosition p = stored.firstOn(names).value_or(stored.entries.front());
  QRect rect = character_.window()->geometry();
  rect.moveTopLeft(QPoint(p.x, p.y));
  character_.window()->move(geometry::restoreOntoAreas(rect, areas).topLeft());
  offset_ = QPoint(p.balloon_dx, p.balloon_dy);
}

QRect DeskLayout::figure() const {
  return character_.figureOnScreen();
}

QPoint DeskLayout::head() const {
  const QRect f = figure();
  return QPoint(f.center().x(), f.top() + static_cast<int>(f.height() * kHeadHeight));
}

void DeskLayout::placeBalloon() {
  DraggableWindow* balloon = talk_.window();
  const QRect f = figure();
  const QRect area = platform::availableAreaOf(f);
  const geometry::Side side = geometry::roomierSide(f, area);
  const QRect place = geometry::balloonRect(f, head(), balloon->size(), side, offset_, area);
  placing_ = true;
  if (balloon->pos() != place.topLeft()) platform::moveWindow(balloon, place.topLeft());
  lastPlaced_ = place.topLeft();
  placing_ = false;
  if (BalloonFrame* frame = talk_.frame()) frame->setTail(side, head() - place.topLeft());
}

QRect DeskLayout::besideCharacter(QSize size) const {
  const QRect f = figure();
  const QRect area = platform::availableAreaOf(f);
  const QRect window = character_.window()->geometry();
  // Beside the whole window, on the side with more room, so that the entry covers none of it.
  return geometry::besideRect(window, size, geometry::roomierSide(window, area), area);
}

QRect DeskLayout::besideBalloon(QSize size) const {
  DraggableWindow* balloon = talk_.window();
  BalloonFrame* frame = talk_.frame();
  if (!balloon->isVisible() || !frame) return besideCharacter(size);
  const QRect body = frame->bodyRect().translated(balloon->pos());
  return geometry::underRect(body, size, platform::availableAreaOf(body));
}

void DeskLayout::saveNow() {
  saveTimer_.stop();
  // Where the window system places windows itself, our idea of the place is no real place.
  if (!platform::windowsKeepTheirPlaces()) return;
  const QRect frame = character_.window()->geometry();
  WindowPositions positions = host_.windowPositions();
  positions.remember(
      {platform::screenNameOf(frame), frame.x(), frame.y(), offset_.x(), offset_.y()});
  if (auto failure = host_.saveWindowPositions(positions)) tellUser_(*failure);
}

bool DeskLayout::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == character_.window()) {
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) placeBalloon();
    if (type == QEvent::Move && character_.window()->isVisible()) saveTimer_.start();
  } else if (watched == talk_.window()) {
    DraggableWindow* balloon = talk_.window();
    if (type == QEvent::Move && !placing_ && balloon->pos() != lastPlaced_ &&
        balloon->isVisible()) {
      // The user moved the balloon: that is its new offset from the character.
      const QRect f = figure();
      const geometry::Side side = geometry::roomierSide(f, platform::availableAreaOf(f));
      offset_ = geometry::balloonOffset(f, head(), balloon->size(), side, balloon->pos());
      lastPlaced_ = balloon->pos();
      saveTimer_.start();
    } else if (type == QEvent::Resize || type == QEvent::Show) {
      placeBalloon();
    }
  }
  return false;
}

void DeskLayout::toggleShown() {
  if (!hidden_) {
    hidden_ = true;
    balloonWasShown_ = talk_.window()->isVisible();
    talk_.hold(true);
    platform::orderOut(character_.window());
    return;
  }
  showCharacter();
}

void DeskLayout::showCharacter() {
  if (hidden_) {
    hidden_ = false;
    talk_.hold(false);
    if (balloonWasShown_) talk_.show();
  }
  character_.show();
  if (talk_.window()->isVisible()) platform::orderFront(talk_.window());
}

}  // namespace ostrelle
