// Planted: a terminal file in the core's namespace.
namespace terminal {
namespace {
} // namespace
} // namespace terminal

namespace frame {
} // namespace frame
