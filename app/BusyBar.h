#pragma once
// A busy bar: while active, a block in the second colour moves across the first colour every 100 ms.
#include <QColor>
#include <QTimer>
#include <QWidget>

namespace ferrowyn {

class TBusyBar : public QWidget {
public:
  explicit TBusyBar(QWidget* parent = nullptr);
  bool Active() const { return timer_.isActive(); }
  void SetActive(bool active);
  void SetColors(const QColor& background, const QColor& bar);
  static constexpr int StepMs = 100;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QTimer timer_;
  QColor background_, bar_;
  int position_ = 0;  // left edge of the moving block, in steps
};

} // namespace ferrowyn
