#include "ui/form1.h"

#include <exception>
#include <iostream>

#include "demo/demonstration.h"
#include "ui/control_adapters.h"

namespace {

// The layout is given in twips, 15 to a logical pixel.
constexpr int kTwipsPerPixel = 15;

QRect FromTwips(int left, int top, int width, int height) {
  return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
               height / kTwipsPerPixel);
}

}  // namespace

Form1::Form1(QWidget* parent)
    : QWidget(parent), PicDraw(this), CmdQuorvex(QStringLiteral("Quorvex"), this), List1(this) {
  setWindowTitle(QStringLiteral("Form1"));
  resize(13380 / kTwipsPerPixel, 9915 / kTwipsPerPixel);

  PicDraw.setObjectName(QStringLiteral("PicDraw"));
  PicDraw.setGeometry(FromTwips(120, 0, 7815, 9255));

  CmdQuorvex.setObjectName(QStringLiteral("CmdQuorvex"));
  CmdQuorvex.setGeometry(FromTwips(840, 9360, 1695, 375));
  // Neither the button Enter presses nor the one Escape presses.
  CmdQuorvex.setAutoDefault(false);
  CmdQuorvex.setDefault(false);

  List1.setObjectName(QStringLiteral("List1"));
  List1.setGeometry(FromTwips(8040, 120, 5175, 9600));
  List1.setSelectionMode(QAbstractItemView::SingleSelection);
  List1.setSortingEnabled(false);
  // Every entry is one line in the list's font, so every row is as tall as
  // any other. Said so, the view places rows without measuring each of them
  // again on every change, and a click costs the same however long the list.
  List1.setUniformItemSizes(true);

  setTabOrder(&PicDraw, &CmdQuorvex);
  setTabOrder(&CmdQuorvex, &List1);
  PicDraw.setFocus();

  connect(&CmdQuorvex, &QPushButton::clicked, this, &Form1::onCmdQuorvexClicked);
}

void Form1::CmdQuorvex_Click() {
  PictureBoxDrawingArea picDraw(PicDraw);
  ListWidgetListBox list1(List1);
  demo::RunDemonstration(picDraw, list1);
}

void Form1::onCmdQuorvexClicked() {
  try {
    CmdQuorvex_Click();
  } catch (const std::exception& error) {
    std::cerr << "polyjoin-demo: the run ended with an error: " << error.what() << std::endl;
  }
}
