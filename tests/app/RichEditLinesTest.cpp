// The history box's line routines in a real widget: clamping, a hidden box, and following the last line.
#include <functional>
#include <string>

#include <QScrollBar>
#include <QTextBlock>
#include <gtest/gtest.h>

#include "app/RichEditLines.h"

namespace ferrowyn {
namespace {

// A box of about ten lines, caret and view at the top, filled with "line 0", "line 1", ...
class HistoryBox {
public:
  HistoryBox(int lines, bool shown) {
    box.resize(240, 10 * box.fontMetrics().height() + 30);
    for (int line = 0; line < lines; ++line) box.AddLine("line " + std::to_string(line));
    if (shown) box.show();
    // Appending left the caret, and the view, at the end.
    box.moveCursor(QTextCursor::Start);
    box.verticalScrollBar()->setValue(0);
  }
  int FirstVisible() const { return box.verticalScrollBar()->value(); }
  std::string Selected() const { return box.textCursor().selectedText().toStdString(); }
  // Whether the last line lies wholly inside the box.
  bool LastLineShown() const {
    const QRect place = box.cursorRect(QTextCursor(box.document()->lastBlock()));
    return place.top() >= 0 && place.bottom() < box.viewport()->height();
  }

  QMRichEdit box;
};

TEST(RichEditLines, FirstLineAddedIsLineZero) {
  HistoryBox history(0, true);
  EXPECT_EQ(history.box.LineCount(), 0);
  history.box.AddLine("first");
  EXPECT_EQ(history.box.LineCount(), 1);
  EXPECT_EQ(history.box.toPlainText().toStdString(), "first");
}

// The first visible line after a case, when it depends on the page the font gives: the last line at the bottom.
constexpr int Bottom = -1;
// ... as far as the scroll bar goes.
constexpr int ScrollEnd = -2;

struct LineCase {
  const char* label;
  int lines;
  bool shown;
  std::function<void(QMRichEdit&)> act;
  int currentLine;
  int firstVisible;       // for a shown box
  std::string selected;   // the selection after the act
};

TEST(RichEditLines, LineRoutines) {
  const auto gotoLine = [](int line) { return [line](QMRichEdit& box) { box.GotoLine(line); }; };
  const auto scrollTo = [](int line) { return [line](QMRichEdit& box) { box.ScrollToLine(line); }; };
  const auto follow = [](QMRichEdit& box) { box.FollowLastLine(); };
  const LineCase cases[] = {
      {"goto-below-zero", 30, true, gotoLine(-5), 0, 0, ""},
      {"goto-past-the-end", 30, true, gotoLine(1000), 29, Bottom, ""},
      {"goto-inside", 30, true, gotoLine(7), 7, 0, ""},
      {"goto-in-empty-box", 0, true, gotoLine(3), 0, 0, ""},
      {"scroll-below-zero", 30, true, scrollTo(-3), 0, 0, ""},
      {"scroll-past-the-end", 30, true, scrollTo(1000), 0, ScrollEnd, ""},
      {"scroll-inside", 30, true, scrollTo(5), 0, 5, ""},
      {"hidden-box", 30, false, gotoLine(4), 4, 0, ""},
      {"follow-when-all-fit", 3, true, follow, 2, 0, "line 2"},
      {"follow-scrolls-last-to-bottom", 50, true, follow, 49, Bottom, "line 49"},
      {"follow-in-hidden-box", 50, false, follow, 49, 0, "line 49"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HistoryBox history(c.lines, c.shown);
    c.act(history.box);
    EXPECT_EQ(history.box.CurrentLine(), c.currentLine);
    EXPECT_EQ(history.Selected(), c.selected);
    if (!c.shown) {
      EXPECT_EQ(history.box.LinesPerPage(), -1);
      EXPECT_EQ(history.box.VisibleLineCount(), 0);
      continue;
    }
    const int page = history.box.LinesPerPage();
    EXPECT_GT(page, 3);
    EXPECT_LT(page, 30);
    if (c.firstVisible == Bottom) {
      EXPECT_EQ(history.FirstVisible(), c.lines - page);
      EXPECT_TRUE(history.LastLineShown());
    } else if (c.firstVisible == ScrollEnd) {
      EXPECT_EQ(history.FirstVisible(), history.box.verticalScrollBar()->maximum());
      EXPECT_GT(history.FirstVisible(), c.lines - page);
    } else {
      EXPECT_EQ(history.FirstVisible(), c.firstVisible);
    }
    EXPECT_EQ(history.box.VisibleLineCount(), std::min(page, c.lines - history.FirstVisible()));
  }
}

} // namespace
} // namespace ferrowyn
