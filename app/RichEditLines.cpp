/*
 * Implements the history box's line routines over QPlainTextEdit: with wrapping off, a line number
 * is a block number and the vertical scroll bar counts lines, which FollowLastLine combines
 * through GotoLine and ScrollToLine.
 */
#include "app/RichEditLines.h"

#include "app/QtText.h"

#include <algorithm>

#include <QScrollBar>
#include <QTextBlock>

namespace ferrowyn {

QMRichEdit::QMRichEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
    if (OnVScroll) OnVScroll(this);
  });
  connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
    if (OnHScroll) OnHScroll(this);
  });
}

int32_t QMRichEdit::LineCount() const {
  const QTextDocument* text = document();
  // An empty document still holds one block, which would otherwise count as a line.
  return text->isEmpty() ? 0 : text->blockCount();
}

int32_t QMRichEdit::CurrentLine() const {
  return document()->findBlock(textCursor().selectionStart()).blockNumber();
}

int32_t QMRichEdit::LinesPerPage() const {
  if (!isVisible()) return -1;
  // The divisor is at least 1, never zero.
  return viewport()->height() / std::max(1, fontMetrics().height());
}

int32_t QMRichEdit::VisibleLineCount() const {
  if (!isVisible()) return 0;
  return std::min(LineCount() - FirstVisibleLine(), LinesPerPage());
}

int32_t QMRichEdit::FirstVisibleLine() const { return verticalScrollBar()->value(); }

int32_t QMRichEdit::ClampLine(int32_t line) const { return std::min(std::max(line, 0), LineCount() - 1); }

void QMRichEdit::GotoLine(int32_t line) {
  // On an empty text ClampLine gives -1, so the outer max falls back to block 0.
  const QTextBlock block = document()->findBlockByNumber(std::max(ClampLine(line), 0));
  QTextCursor caret(document());
  caret.setPosition(block.position());
  setTextCursor(caret);
}

void QMRichEdit::ScrollToLine(int32_t line) {
  QScrollBar* bar = verticalScrollBar();
  // Moves by the distance from the current first line; the scroll bar keeps the value inside its
  // range.
  bar->setValue(bar->value() + (std::max(ClampLine(line), 0) - FirstVisibleLine()));
}

void QMRichEdit::AddLine(const std::string& text) {
  appendPlainText(FromLocal(text));
}

void QMRichEdit::FollowLastLine() {
  const int32_t count = LineCount();
  GotoLine(count - 1);
  QTextCursor selection = textCursor();
  selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  setTextCursor(selection);
  if (count > VisibleLineCount()) ScrollToLine(count - VisibleLineCount());
}

} // namespace ferrowyn
