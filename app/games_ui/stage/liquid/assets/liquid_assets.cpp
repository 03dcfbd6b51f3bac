// The liquid field's fragment program is compiled in as a Qt resource (see
// the CMakeLists); this unit only gives its library a body.
namespace qv::stage {
void liquidAssetsLinked() {}
}  // namespace qv::stage
