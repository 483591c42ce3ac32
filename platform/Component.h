#pragma once
// Base of the program's components: an owner and a name. Owners hold their children themselves.
#include <functional>
#include <string>

namespace ferrowyn {

class TComponent;

// An event that only names its sender.
using TNotifyEvent = std::function<void(TComponent* Sender)>;

class TComponent {
public:
  explicit TComponent(TComponent* owner) : owner_(owner) {}
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  std::string Name;

private:
  TComponent* owner_;
};

} // namespace ferrowyn
