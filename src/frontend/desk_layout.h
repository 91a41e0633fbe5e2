#pragma once
// Keeps the program's windows in their places on the desktop: the balloon beside the
// character on the side with more room, its tail at the head, moving with the character and
// offset by where the user dragged it; the talk entry and the key dialog beside the
// character; the character's position and the balloon's offset saved when a drag ends and
// restored at the next start, per screen. Also shows and hides the character with its
// balloon (the tray's show/hide).

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QTimer>

#include "frontend/tell_user.h"

namespace ostrelle {

class HostActions;
class ImageWindowController;
class TalkWindowController;

class DeskLayout : public QObject {
 public:
  // How long after the last move of a drag the positions are saved, in milliseconds (a
  // window system's own move sends no release).
  static constexpr int kSaveDelayMs = 400;

  // Restores the stored positions onto today's screens and places the balloon.
  DeskLayout(HostActions& host, ImageWindowController& character, TalkWindowController& talk,
             TellUser tellUser);

  // Puts the balloon beside the character (offset as the user left it, on screen).
  void placeBalloon();
  // Where a window of `size` opens beside the character, off it.
  QRect besideCharacter(QSize size) const;
  // Where the talk entry opens: under the balloon's body while the balloon shows (above it
  // without room below), else beside the character.
  QRect besideBalloon(QSize size) const;
  // The balloon's offset from its place beside the character (x counts away from it).
  QPoint balloonOffset() const { return offset_; }
  // Writes the positions now (a pending save is done at once).
  void saveNow();

  bool hidden() const { return hidden_; }
  // Hides the character and its balloon when shown, shows them again otherwise.
  void toggleShown();
  // Shows the character (and its balloon if it was shown) in front.
  void showCharacter();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void restore();
  QRect figure() const;
  QPoint head() const;

  HostActions& host_;
  ImageWindowController& character_;
  TalkWindowController& talk_;
  TellUser tellUser_;
  QTimer saveTimer_;
  QPoint offset_;
  QPoint lastPlaced_{-1000000, -1000000};  // where the balloon was last put by us
  bool placing_ = false;
  bool hidden_ = false;
  bool balloonWasShown_ = false;
};

}  // namespace ostrelle
