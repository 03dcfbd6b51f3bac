// The effect package's assets are compiled in as Qt resources (see the
// CMakeLists); this unit only gives their library a body.
namespace qv::fx {
void gameFxAssetsLinked() {}
}  // namespace qv::fx
