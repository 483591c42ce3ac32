// The windows at the desktop's font: every label, button and count shows its whole text inside its
// window, and what lay left of or above what in the original layout still does.
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

#include "app/DisconnectMessage.h"
#include "app/FillLabel.h"
#include "app/SendToSplash.h"
#include "app/SentToMain.h"
#include "tests/app/AppFixture.h"

namespace ferrowyn {
namespace {

using testsupport::DesktopFonts;
using testsupport::ScopedApplicationFont;

// The font's full description labels each failure, so a report names the desktop font it was made
// with.
std::string Describe(const QFont& font) { return font.toString().toStdString(); }

// Gives "width x height at (x, y)", for example "120x20 at (8, 40)" for a 120-by-20 widget at x 8,
// y 40.
std::string Describe(const QRect& rect) {
  return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + " at (" + std::to_string(rect.x()) +
         ", " + std::to_string(rect.y()) + ")";
}

// Only labels, buttons, spin boxes and TFillLabel widgets are checked. Every other widget is
// skipped by the layout test.
bool ShowsText(const QWidget& widget) {
  return qobject_cast<const QLabel*>(&widget) || qobject_cast<const QAbstractButton*>(&widget) ||
         qobject_cast<const QAbstractSpinBox*>(&widget) || dynamic_cast<const TFillLabel*>(&widget);
}

// Why a widget's text does not show whole where it stands in Window; empty when it does.
std::string Cut(const QWidget& widget, const QWidget& window) {
  // The widget's rectangle in the window's coordinates, so widgets nested in panels are measured
  // against the window itself.
  const QRect area(widget.mapTo(&window, QPoint(0, 0)), widget.size());
  // Containment is checked first: a widget that pokes out of the window fails even when its own
  // size is ample.
  if (!window.rect().contains(area)) return "reaches out of the window: " + Describe(area);
  const auto* label = qobject_cast<const QLabel*>(&widget);
  // A word-wrapping label can fit any width by breaking lines, so only the height it needs at its
  // real width counts. For example, a need of 40 with a height of 30 fails.
  if (label && label->wordWrap()) {
    const int needed = label->heightForWidth(area.width());
    return needed > area.height() ? "needs " + std::to_string(needed) + " pixels of height, has " + Describe(area) : "";
  }
  // Any other widget needs room for its whole size hint in both directions. A 90x23 hint in an
  // 80x23 area fails on width.
  const QSize hint = widget.sizeHint();
  if (hint.width() > area.width() || hint.height() > area.height())
    return "needs " + std::to_string(hint.width()) + "x" + std::to_string(hint.height()) + ", has " + Describe(area);
  return "";
}

// Named widgets of a window and where they stand to each other.
enum class Relation { LeftOf, Above };
// One rule per entry: First stands left of or above Second. Both are object names, searched in all
// three windows.
struct Arrangement {
  const char* first;
  Relation relation;
  const char* second;
};

// The windows as the program makes them, each laid out as shown (a hidden window is laid out when drawn).
struct Windows {
  Windows() {
    // The long texts are set before the grab, so the layout made while drawing has to fit them.
    main->lblFilename->setText("Transfering annual-report-2026.pdf...");
    main->lblProgress->setText("5368709119 of 5368709120");
    main->pnlDirectory->setText(" /pub/incoming");
    for (QWidget* window : All()) shots.push_back(window->grab());
  }
  // The windows in a fixed order; shots follows the same order.
  std::vector<QWidget*> All() { return {main.get(), splash.get(), dialog.get()}; }

  std::unique_ptr<TfrmSentToMain> main = std::make_unique<TfrmSentToMain>();
  std::unique_ptr<TfrmSendToSplash> splash = std::make_unique<TfrmSendToSplash>();
  std::unique_ptr<TfrmDisconnectMessage> dialog = std::make_unique<TfrmDisconnectMessage>();
  std::vector<QPixmap> shots;
};

TEST(WindowLayout, EveryTextShowsWholeAndKeepsItsPlace) {
  const std::vector<Arrangement> arrangements = {
      {"lblFilename", Relation::Above, "btnStart"},  {"lblFilename", Relation::Above, "pnlWait"},
      {"pnlWait", Relation::LeftOf, "btnStart"},      {"btnStart", Relation::LeftOf, "btnClose"},
      {"LMDLabelFill1", Relation::Above, "rwBusy"},   {"Image1", Relation::LeftOf, "Label1"},
      {"Label1", Relation::Above, "Bevel1"},          {"Bevel1", Relation::Above, "Label2"},
      {"Bevel1", Relation::Above, "edtReconnCount"},  {"Label2", Relation::LeftOf, "edtReconnCount"},
      {"edtReconnCount", Relation::Above, "Bevel2"},  {"Bevel2", Relation::Above, "BitBtn1"},
      {"Bevel2", Relation::Above, "BitBtn2"},         {"BitBtn1", Relation::LeftOf, "BitBtn2"},
  };
  // The desktop font is set before Windows is built, so every font gets freshly made windows laid
  // out in that font.
  for (const QFont& font : DesktopFonts()) {
    SCOPED_TRACE(Describe(font));
    ScopedApplicationFont desktop(font);
    Windows windows;
    for (QWidget* window : windows.All()) {
      int checked = 0;
      for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Widgets hidden within their window are not measured, since they show no text.
        if (!ShowsText(*widget) || !widget->isVisibleTo(window)) continue;
        ++checked;
        EXPECT_EQ(Cut(*widget, *window), "") << window->objectName().toStdString() << " "
                                             << widget->objectName().toStdString() << " "
                                             << widget->metaObject()->className();
      }
      // Each window must have at least one text widget checked, so a window whose widgets were all
      // skipped cannot pass unnoticed.
      EXPECT_GE(checked, 1) << window->objectName().toStdString();
    }
    for (const auto& [first, relation, second] : arrangements) {
      QWidget* a = nullptr;
      QWidget* b = nullptr;
      QWidget* window = nullptr;
      // The first window holding both names is used. The two pointers are reassigned for each
      // candidate window.
      for (QWidget* candidate : windows.All())
        if ((a = candidate->findChild<QWidget*>(first)) && (b = candidate->findChild<QWidget*>(second))) {
          window = candidate;
          break;
        }
      ASSERT_TRUE(window) << first << " and " << second;
      const QRect one(a->mapTo(window, QPoint(0, 0)), a->size());
      const QRect other(b->mapTo(window, QPoint(0, 0)), b->size());
      // QRect::right is left plus width minus one, so widgets that just touch still pass. A widget
      // at x 0 with width 10 has right edge 9, which is less than a neighbour's left edge of 10.
      if (relation == Relation::LeftOf)
        EXPECT_LT(one.right(), other.left()) << first << " left of " << second;
      else
        EXPECT_LT(one.bottom(), other.top()) << first << " above " << second;
    }
  }
}

// For a human look at the windows in a real X server (the run under Xvfb names the file); never
// compared by pixels.
TEST(WindowLayout, ScreenshotOfEveryWindow) {
  const QString path = qEnvironmentVariable("FERROWYN_LAYOUT_SCREENSHOT");
  // The screenshot is made only when the variable names an output file.
  if (path.isEmpty()) GTEST_SKIP() << "no FERROWYN_LAYOUT_SCREENSHOT";
  Windows windows;
  constexpr int gap = 16;
  QSize size(gap, 0);
  // The sheet's width adds each shot plus a gap, and its height is the tallest shot with a gap
  // above and below. Shots of 300x200 and 100x50 with a gap of 16 give 448x232.
  for (const QPixmap& shot : windows.shots) size = {size.width() + shot.width() + gap, std::max(size.height(), shot.height() + 2 * gap)};
  QImage sheet(size, QImage::Format_RGB32);
  sheet.fill(Qt::darkCyan);
  QPainter painter(&sheet);
  int left = gap;
  for (const QPixmap& shot : windows.shots) {
    // Each shot is drawn at the running left edge, one gap down from the top.
    painter.drawPixmap(left, gap, shot);
    left += shot.width() + gap;
  }
  painter.end();
  EXPECT_TRUE(sheet.save(path));
}

} // namespace
} // namespace ferrowyn
