#include "frontend/draggable_image_view.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "frontend/draggable_window.h"
#include "frontend/image_window_controller.h"
#include "frontend/picture_shadow.h"
#include "frontend/platform.h"
#include "host/host_actions.h"

namespace ostrelle {

namespace {

// Surface pictures are drawn at twice the density of a point.
constexpr double kPictureScale = 2.0;
// How far the shadow falls below the picture, in points.
constexpr double kShadowOffset = 3.0;

}  // namespace

DraggableImageView::DraggableImageView(const QRect& frame, ImageWindowController* controller,
                                       const std::string& image_path, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setGeometry(frame);
  setAttribute(Qt::WA_TranslucentBackground, true);
  setSurface_(image_path);
}

void DraggableImageView::setSurface_(const std::string& img_path) {
  image_ = QPixmap(QString::fromStdString(img_path));  // null when unreadable
  image_.setDevicePixelRatio(kPictureScale);
  imagePath_ = img_path;
  invalidateShadow();
  update();
}

void DraggableImageView::invalidateShadow() {
  shadow_ = image_.isNull() ? QImage() : shadowFromAlpha(image_.toImage());
}

// The picture scaled down (never up) to fit the view, centred, as an image view shows it.
QRectF DraggableImageView::imageRect() const {
  if (image_.isNull()) return {};
  QSizeF size = image_.deviceIndependentSize();
  const QSizeF bounds = rect().size();
  if (size.width() > bounds.width() || size.height() > bounds.height())
    size = size.scaled(bounds, Qt::KeepAspectRatio);
  return QRectF(QPointF((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2),
                size);
}

void DraggableImageView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Clear first: only the picture (and its shadow) may show through the window.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(event->rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (image_.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QRectF target = imageRect();
  if (!shadow_.isNull()) painter.drawImage(target.translated(0, kShadowOffset), shadow_);
  painter.drawPixmap(target, image_, QRectF(QPointF(0, 0), image_.size()));
}

void DraggableImageView::mouseDown_(const QMouseEvent& event) {
  mouseDownEvent_.keep(platform::locationInWindow(event), platform::currentTime());
  if (auto* window = qobject_cast<DraggableWindow*>(this->window())) window->mouseDown_(event);
}

void DraggableImageView::mouseUp_(const QMouseEvent& event) {
  if (mouseDownEvent_.isClick(platform::locationInWindow(event), platform::currentTime()))
    controller_->OnClicked();
}

void DraggableImageView::rightMouseDown_(const QMouseEvent& event) {
  std::unique_ptr<QMenu> menu = createContextMenu();
  platform::popUpContextMenu(*menu, event, this);
}

std::unique_ptr<QMenu> DraggableImageView::createContextMenu() {
  auto menu = std::make_unique<QMenu>();
  QAction* quit = menu->addAction(QStringLiteral("アプリの終了"));
  QObject::connect(quit, &QAction::triggered, this, [this] { controller_->baseWare().quit(); });
  QAction* send = menu->addAction(QStringLiteral("文章を送信"));
  QObject::connect(send, &QAction::triggered, this, [this] { sendText_(); });
  QAction* key = menu->addAction(QStringLiteral("APIキーを登録"));
  QObject::connect(key, &QAction::triggered, this, [this] { registerApiKey_(); });

  // The submenu belongs to the menu and goes with it.
  auto* ghosts = new QMenu(QStringLiteral("ゴーストを切り替え"), menu.get());
  for (const auto& [path, name] : controller_->baseWare().ghostMenuEntries()) {
    QAction* item = ghosts->addAction(QString::fromStdString(name) + QStringLiteral("に切り替え"));
    item->setData(QString::fromStdString(path));
    QObject::connect(item, &QAction::triggered, this, [this, item] { switchGhost_(item); });
  }
  menu->addMenu(ghosts);
  addConversationItems(*menu);
  return menu;
}

void DraggableImageView::addConversationItems(QMenu& menu) {
  HostActions& host = controller_->baseWare();
  menu.addSeparator();
  QAction* stop = menu.addAction(QStringLiteral("止める"));
  stop->setEnabled(host.isTalking());
  QObject::connect(stop, &QAction::triggered, this,
                   [this] { controller_->baseWare().stopTalking(); });
  QAction* history = menu.addAction(QStringLiteral("会話の履歴"));
  QObject::connect(history, &QAction::triggered, this, [this] { controller_->showHistory(); });
  QAction* keep = menu.addAction(QStringLiteral("会話を覚えておく"));
  keep->setCheckable(true);
  keep->setChecked(host.keepConversation());
  QObject::connect(keep, &QAction::toggled, this, [this](bool on) {
    if (auto failure = controller_->baseWare().setKeepConversation(on))
      controller_->tellUser(*failure);
  });
  QAction* quiet = menu.addAction(QStringLiteral("おしゃべりを控える"));
  quiet->setCheckable(true);
  quiet->setChecked(!host.intervalTalk());
  QObject::connect(quiet, &QAction::toggled, this, [this](bool on) {
    if (auto failure = controller_->baseWare().setIntervalTalk(!on))
      controller_->tellUser(*failure);
  });
}

void DraggableImageView::sendText_() {
  controller_->baseWare().openTalkEntry();
}

void DraggableImageView::registerApiKey_() {
  controller_->baseWare().openApiKeyDialog();
}

void DraggableImageView::switchGhost_(QAction* sender) {
  const std::string path = sender->data().toString().toStdString();
  if (auto failure = controller_->baseWare().switchGhost(path)) controller_->tellUser(*failure);
}

void DraggableImageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    mouseDown_(*event);
  else if (event->button() == Qt::RightButton)
    rightMouseDown_(*event);
  event->accept();
}

void DraggableImageView::mouseMoveEvent(QMouseEvent* event) {
  platform::windowDragMouseMoved(window(), *event);
  event->accept();
}

void DraggableImageView::mouseReleaseEvent(QMouseEvent* event) {
  platform::windowDragMouseReleased(window());
  // The mouse-up stays here; the window does not see it.
  if (event->button() == Qt::LeftButton) mouseUp_(*event);
  event->accept();
}

}  // namespace ostrelle
