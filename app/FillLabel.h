#pragma once
// A caption label with a raised-shadow text effect (the text drawn light up-left, dark down-right,
// then in its colour) inside a single lowered bevel, no fill.
#include <QFrame>
#include <QString>

namespace ferrowyn {

class TFillLabel : public QFrame {
public:
  explicit TFillLabel(const QString& caption, QWidget* parent = nullptr);
  const QString& Caption() const { return caption_; }
  // The caption with its shadow inside the bevel.
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString caption_;
};

} // namespace ferrowyn
