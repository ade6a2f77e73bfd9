#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <variant>

namespace qorvin {

// The type codes that the host reads for a cell.
enum class CellType : int32_t { kEmpty = 0, kString = 1, kFloat = 2 };

// One value: empty (a null), an owned byte string, or a 32-bit float. Numbers of every source
// are held as floats.
//
// A cell is one word, so that a grid of millions of cells stays small: 0 is empty, a float
// lies in the upper half with the lowest bit set, and a string is the address of its own heap
// object (never odd).
class ValueCell {
  public:
    ValueCell() noexcept = default;
    ValueCell(std::monostate) noexcept {}
    ValueCell(float number) noexcept : bits_(FloatBits(number)) {}
    ValueCell(std::string text) : bits_(TextBits(std::move(text))) {}
    ValueCell(const char* text) : ValueCell(std::string(text)) {}
    ValueCell(const ValueCell& other)
        : bits_(other.IsString() ? TextBits(*other.Text()) : other.bits_) {}
    ValueCell(ValueCell&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
    ~ValueCell() { Release(); }

    ValueCell& operator=(const ValueCell& other) {
        if (this != &other) {
            const uintptr_t bits = other.IsString() ? TextBits(*other.Text()) : other.bits_;
            Release();
            bits_ = bits;
        }
        return *this;
    }
    ValueCell& operator=(ValueCell&& other) noexcept {
        if (this != &other) {
            Release();
            bits_ = other.bits_;
            other.bits_ = 0;
        }
        return *this;
    }
    ValueCell& operator=(float number) noexcept {
        Release();
        bits_ = FloatBits(number);
        return *this;
    }
    // The new text is made before the old content goes, so a failure keeps the cell as it was.
    ValueCell& operator=(std::string text) {
        const uintptr_t bits = TextBits(std::move(text));
        Release();
        bits_ = bits;
        return *this;
    }
    ValueCell& operator=(const char* text) { return *this = std::string(text); }
    ValueCell& operator=(std::monostate) noexcept {
        Release();
        bits_ = 0;
        return *this;
    }

    CellType Type() const {
        return bits_ == 0 ? CellType::kEmpty : IsFloat() ? CellType::kFloat : CellType::kString;
    }
    bool IsEmpty() const { return bits_ == 0; }
    bool IsFloat() const { return (bits_ & 1) != 0; }
    bool IsString() const { return bits_ != 0 && (bits_ & 1) == 0; }

    // The float; 0 for a cell of another type.
    float Float() const {
        if (!IsFloat()) {
            return 0.0f;
        }
        const auto word = static_cast<uint32_t>(static_cast<uint64_t>(bits_) >> 32);
        float number;
        std::memcpy(&number, &word, sizeof number);
        return number;
    }
    // The text, or null for a cell of another type.
    const std::string* Text() const {
        return IsString() ? reinterpret_cast<const std::string*>(bits_) : nullptr;
    }

    // The same type and the same float or bytes.
    bool operator==(const ValueCell& other) const {
        if (IsString() && other.IsString()) {
            return *Text() == *other.Text();
        }
        return bits_ == other.bits_ || (IsFloat() && other.IsFloat() && Float() == other.Float());
    }
    bool operator!=(const ValueCell& other) const { return !(*this == other); }

  private:
    static_assert(sizeof(uintptr_t) == 8, "a cell holds a float beside its mark in one word");

    static uintptr_t FloatBits(float number) noexcept {
        uint32_t word;
        std::memcpy(&word, &number, sizeof word);
        return static_cast<uintptr_t>(static_cast<uint64_t>(word) << 32 | 1u);
    }
    static uintptr_t TextBits(std::string text) {
        return reinterpret_cast<uintptr_t>(new std::string(std::move(text)));
    }
    void Release() noexcept {
        if (IsString()) {
            delete reinterpret_cast<std::string*>(bits_);
        }
    }

    uintptr_t bits_ = 0;
};

inline CellType TypeOf(const ValueCell& cell) {
    return cell.Type();
}

// A row of cells. Its length is fixed at creation for the host; only the discrete read grows a
// row, through Append. A row holds at most kMaxLength cells; a longer one raises
// std::length_error.
//
// Rows made by WithCells hold their cells in the same heap block as themselves: a grid of a
// million rows then costs a million allocations, not two million.
class ValueVector {
  public:
    static constexpr uint32_t kMaxLength = (uint32_t{1} << 31) - 1;

    explicit ValueVector(uint32_t length = 0);
    // A row of empty cells in one allocation.
    static std::unique_ptr<ValueVector> WithCells(uint32_t length);

    ValueVector(const ValueVector& other);
    ValueVector(ValueVector&& other);
    ValueVector& operator=(const ValueVector& other);
    ValueVector& operator=(ValueVector&& other);
    ~ValueVector();

    // Rows of WithCells were allocated together with their cells; every row goes the same way.
    static void operator delete(void* memory) { ::operator delete(memory); }

    uint32_t Length() const { return length_; }
    bool Contains(uint32_t index) const { return index < length_; }

    const ValueCell& operator[](uint32_t index) const { return cells_[index]; }
    ValueCell& operator[](uint32_t index) { return cells_[index]; }

    void Append(ValueCell cell);

  private:
    struct InPlace {};
    ValueVector(InPlace, uint32_t length) noexcept;

    ValueCell* InlineCells() { return reinterpret_cast<ValueCell*>(this + 1); }
    // Replaces the cells by `capacity` cells holding the old ones moved, and empty ones after.
    void Reallocate(uint32_t capacity);
    void ReleaseCells() noexcept;

    // Sixteen bytes, so that a row of one cell and its header take the allocator's smallest
    // block but one.
    ValueCell* cells_ = nullptr;
    uint32_t length_ = 0;
    uint32_t capacity_ : 31;
    uint32_t inline_ : 1;  // the cells are the ones after the object
};

}  // namespace qorvin
