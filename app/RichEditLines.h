#pragma once
// A plain-text history box with line routines: lines are counted from 0, the text never wraps, so a line is
// one text block and the first visible line is the vertical scroll bar's value.
#include <cstdint>
#include <functional>
#include <string>

#include <QPlainTextEdit>

namespace ferrowyn {

class QMRichEdit : public QPlainTextEdit {
public:
  explicit QMRichEdit(QWidget* parent = nullptr);

  // Lines of the text; 0 for an empty text (the document still holds its one empty block then).
  int32_t LineCount() const;
  // The line that holds the selection start.
  int32_t CurrentLine() const;
  // Whole lines that fit into the box; -1 while the box is not visible.
  int32_t LinesPerPage() const;
  // Lines shown from the first visible one to the end, at most a page; 0 while the box is not visible.
  int32_t VisibleLineCount() const;
  // Caret to the start of Line (kept inside the text), nothing selected.
  void GotoLine(int32_t line);
  // Makes Line (kept inside the text) the first visible line, as far as the text allows.
  void ScrollToLine(int32_t line);
  // Appends Text as a new last line.
  void AddLine(const std::string& text);
  // Selects the last line and scrolls so that it is at the bottom of the box when the text is longer than a page.
  void FollowLastLine();

  // After a scroll-bar action of the user, the box is passed; none is bound by default.
  std::function<void(QMRichEdit* sender)> OnVScroll, OnHScroll;

private:
  int32_t FirstVisibleLine() const;
  int32_t ClampLine(int32_t line) const;
};

} // namespace ferrowyn
