#include "store/StoreEngine.h"

namespace gw {

std::shared_ptr<const StoreEngine> ChooseStoreEngine(const std::filesystem::path& dir,
                                                     const std::optional<std::string>& store,
                                                     std::string& error) {
  if (store) return PostgresStoreEngine(*store, error);
  return DefaultStoreEngine(dir);
}

}  // namespace gw
