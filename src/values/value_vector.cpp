#include "values/value_vector.h"

namespace qorvin {

CellType TypeOf(const ValueCell& cell) {
    if (std::holds_alternative<std::string>(cell)) {
        return CellType::kString;
    }
    if (std::holds_alternative<float>(cell)) {
        return CellType::kFloat;
    }
    return CellType::kEmpty;
}

}  // namespace qorvin
