// Anchor of the platform library; the stand-ins live in the sub-folders.
namespace vocatra::platform {
int LibraryAnchor() { return 0; }
}  // namespace vocatra::platform
