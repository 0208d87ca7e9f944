/*
 * Chooses between the two engines, and refuses copying for an engine that does not override the
 * export or import opener.
 */
#include "store/StoreEngine.h"

namespace gw {

std::unique_ptr<StoreExport> StoreEngine::OpenExport(std::string& error) const {
  error = Name() + ": copy-store does not copy from this store";
  return nullptr;
}

std::unique_ptr<StoreImport> StoreEngine::OpenImport(std::string& error) const {
  error = Name() + ": copy-store does not copy into this store";
  return nullptr;
}

std::shared_ptr<const StoreEngine> ChooseStoreEngine(const std::filesystem::path& dir,
                                                     const std::optional<std::string>& store,
                                                     std::string& error) {
  // A refused URI comes back as null with `error` set; there is no fallback to `dir`.
  if (store) return PostgresStoreEngine(*store, error);
  return DefaultStoreEngine(dir);
}

}  // namespace gw
