// Linked into every program of the desk (and its tests) as an object, so
// the platforms' descriptors are installed before main runs and before any
// desk state is made.
#include "desk/platforms/registry.h"

namespace desk {
namespace {

const bool installed = (install_registered_platforms(), true);

}  // namespace
}  // namespace desk
