// The art package's assets are compiled in as Qt resources (see the
// CMakeLists); this unit only gives their library a body.
namespace qv::games_art {
void gamesArtAssetsLinked() {}
}  // namespace qv::games_art
