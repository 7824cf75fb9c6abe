// Form1: the program's one window, with the drawing area PicDraw, the button
// CmdQuorvex and the list List1 at fixed positions. A click on the button runs
// the demonstration into the window's own drawing area and list.
#pragma once

#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include "ui/picture_box.h"

class Form1 : public QWidget {
  Q_OBJECT

 public:
  explicit Form1(QWidget* parent = nullptr);

  // The body of a click on CmdQuorvex: one demonstration run. Errors pass on.
  void CmdQuorvex_Click();

  PictureBox PicDraw;
  QPushButton CmdQuorvex;
  QListWidget List1;

 private:
  // The slot of CmdQuorvex's click. Qt lets no exception through its event
  // loop, so an error that ends the run is reported on standard error here
  // and the window carries on with what was drawn and listed.
  void onCmdQuorvexClicked();
};
