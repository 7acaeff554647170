// The Qt window's places, fonts and tab order, and how they follow a
// resize.

#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>

#include "gui/window_fixture.h"

TEST_F(WindowTest, ControlsSitWhereDesignedAndTheAnchoredOnesFollowAResize) {
  struct Case {
    QWidget* control;
    QRect designed;
    QRect grown;  // after the client area grew by 100 x 50
  };
  const QRect label1 = window_.Label1->geometry();
  const QRect label2 = window_.Label2->geometry();
  // The lists end where designed and are as wide as designed unless their
  // items need more (ListItemsAndTypedPortsShowWhole): both alike.
  const int grown = 355 - window_.Port->x();
  EXPECT_GE(grown, 0);
  const std::vector<Case> cases = {
      {window_.Label1, label1, label1.translated(100, 0)},
      {window_.Label2, label2, label2.translated(100, 0)},
      {window_.CNT_Label, {80, 28, 116, 21}, {80, 28, 116, 21}},
      {window_.Port, {355 - grown, 16, 61 + grown, 21}, {455 - grown, 16, 61 + grown, 21}},
      {window_.Button2, {8, 40, 61, 20}, {8, 40, 61, 20}},
      {window_.Speed, {355 - grown, 40, 61 + grown, 21}, {455 - grown, 40, 61 + grown, 21}},
      {window_.LSTAT, {8, 72, 408, 145}, {8, 72, 508, 195}},
      {window_.Button1, {8, 16, 61, 20}, {8, 16, 61, 20}},
  };
  // The labels size themselves to their text and keep their designed
  // distance to their list.
  EXPECT_EQ(label1.right() + 1, 323 + 22 - grown);
  EXPECT_EQ(label2.right() + 1, 299 + 48 - grown);
  EXPECT_EQ(label1.top(), 20);
  EXPECT_EQ(label2.top(), 44);

  EXPECT_EQ(window_.size(), QSize(423, 231));
  for (const Case& c : cases) EXPECT_EQ(c.control->geometry(), c.designed) << c.control->metaObject()->className();
  window_.resize(523, 281);
  QTest::qWait(0);
  for (const Case& c : cases) EXPECT_EQ(c.control->geometry(), c.grown) << c.control->metaObject()->className();
  window_.resize(423, 231);
  QTest::qWait(0);
  for (const Case& c : cases) EXPECT_EQ(c.control->geometry(), c.designed) << c.control->metaObject()->className();
}

// A list's field shows an item, or a port typed by hand, whole: the text is
// not scrolled to make room for the cursor after it (a typed "COM99:" read
// ":OM99:").
TEST_F(WindowTest, ListItemsAndTypedPortsShowWhole) {
  // Scrolled, the field cuts the first letter at its left edge: ink in the
  // field's first columns, where the text's margin should be blank.
  const auto shownWhole = [](QComboBox* combo, const QString& text) {
    QLineEdit* field = combo->lineEdit();
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, text);
    const QImage image = field->grab().toImage();
    for (int x = 0; x < 2; ++x)
      for (int y = 0; y < image.height(); ++y)
        if (qGray(image.pixel(x, y)) < 160) return false;
    return field->text() == text;
  };
  QStringList ports{"COM99:", "COM88:"};
  for (int i = 0; i < window_.Port->count(); ++i) ports << window_.Port->itemText(i);
  for (const QString& text : ports) EXPECT_TRUE(shownWhole(window_.Port, text)) << text.toStdString();
  for (int i = 0; i < window_.Speed->count(); ++i)
    EXPECT_TRUE(shownWhole(window_.Speed, window_.Speed->itemText(i))) << window_.Speed->itemText(i).toStdString();
}

// However narrow the window is made, the lists and their labels, which
// follow its right edge, stop short of the counter and the buttons.
TEST_F(WindowTest, ANarrowWindowLeavesTheCounterInSight) {
  ShowStatus("%65536");
  window_.resize(100, 231);
  QTest::qWait(0);
  EXPECT_EQ(window_.width(), window_.minimumWidth());
  EXPECT_LT(window_.minimumWidth(), 423);
  for (QWidget* left : std::initializer_list<QWidget*>{window_.CNT_Label, window_.Button1, window_.Button2})
    for (QWidget* right : std::initializer_list<QWidget*>{window_.Label1, window_.Label2, window_.Port, window_.Speed})
      EXPECT_FALSE(left->geometry().intersects(right->geometry()))
          << left->metaObject()->className() << " " << right->metaObject()->className();
  EXPECT_EQ(window_.CNT_Label->text(), "65536");
  EXPECT_TRUE(window_.CNT_Label->isVisible());
  window_.resize(423, 231);
}

TEST_F(WindowTest, ControlsLookAndTabAsDesigned) {
  EXPECT_EQ(window_.Label1->text(), "Port:");
  EXPECT_EQ(window_.Label2->text(), U("Prędkość:"));
  EXPECT_EQ(window_.Button1->text(), U("Wyślij"));
  EXPECT_EQ(window_.Button2->text(), "Odbierz");
  EXPECT_EQ(window_.CNT_Label->text(), "");
  EXPECT_TRUE(window_.CNT_Label->alignment() & Qt::AlignRight);

  EXPECT_EQ(QFontInfo(window_.font()).pixelSize(), 11);
  EXPECT_EQ(QFontInfo(window_.CNT_Label->font()).pixelSize(), 16);
  EXPECT_EQ(QFontInfo(window_.LSTAT->font()).pixelSize(), 10);
  EXPECT_TRUE(QFontInfo(window_.LSTAT->font()).fixedPitch());
  EXPECT_EQ(window_.LSTAT->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(window_.LSTAT->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(window_.LSTAT->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  // Tab order: Port, Button2, Speed, LSTAT, Button1 (a combo box's own edit
  // field sits in the chain behind it).
  const std::vector<QWidget*> designed = {window_.Port, window_.Button2, window_.Speed, window_.LSTAT,
                                          window_.Button1};
  std::vector<QWidget*> order;
  QWidget* w = window_.Port;
  do {
    if (std::find(designed.begin(), designed.end(), w) != designed.end() &&
        std::find(order.begin(), order.end(), w) == order.end())
      order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != window_.Port);
  EXPECT_EQ(order, designed);
}
