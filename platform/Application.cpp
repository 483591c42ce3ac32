/*
 * Holds the one application object, created on the first call.
 */
#include "platform/Application.h"

namespace ferrowyn {

TApplication& Application() {
  static TApplication application;
  return application;
}

} // namespace ferrowyn
