#include "sprites/scheme.hpp"

namespace vzl::sprites {

SchemeResponse handle_request(const commands::AppHandle&, std::string_view) { return SchemeResponse{404, {}, {}}; }

}  // namespace vzl::sprites
