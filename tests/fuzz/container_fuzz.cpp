// The exported container functions driven by arbitrary call sequences on a few strings and
// vectors, each answer compared with a model of what the host was told: result codes, lengths,
// cell types and contents. Sanitizers catch any use of freed or foreign memory.
#include <cstring>
#include <variant>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "qorvin2.h"

using namespace qorvin;

namespace {

using Cell = std::variant<std::monostate, std::string, float>;

// A vector slot as the host knows it. While the handle is null there are no cells, because freeing
// resets the whole struct; with a handle, cells has the length the vector was created with.
struct ModelVector {
    VectorHandle handle = nullptr;
    std::vector<Cell> cells;
};
// The bytes are what stringCopy has to give back, already cut at the first zero byte.
struct ModelString {
    StringHandle handle = nullptr;
    std::string bytes;
};

// With only a few slots, random bytes often hit the same handle again, so calls read, replace or
// free what earlier calls filled.
constexpr int kSlots = 4;

void Expect(bool holds, const char* property) {
    if (!holds) {
        fuzz::Broken(property);
    }
}

// Compares the bits and not the values: a NaN has to equal itself here, and 0.0 must not pass for
// -0.0.
bool SameFloat(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string CopyOut(StringHandle string) {
    uint32_t length = 0;
    // A null buffer with room 0 only asks for the size. An empty string fits into no room at all
    // and may answer 0; a longer one answers 4. Either way length then holds the size, which the
    // second call has to confirm.
    const int32_t sized = qorvin2_stringCopy(string, nullptr, &length);
    Expect(sized == 0 || sized == 4, "asking for the size answers 0 or 4");
    std::string bytes(length, '\0');
    uint32_t capacity = length;
    Expect(qorvin2_stringCopy(string, bytes.data(), &capacity) == 0 && capacity == length,
           "a buffer of the size told takes the string");
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::InputBytes input(data, size);
    // Fresh for every input, so what an input does depends on its own bytes alone.
    ModelVector vectors[kSlots];
    ModelString strings[kSlots];
    for (int call = 0; call < 256 && !input.Empty(); ++call) {
        // Four bytes choose a call, and their order is the format of the saved inputs. The bytes
        // 13, 1, 2, 5 mean operation 13 % 13 = 0, vector slot 1, string slot 2 and index 5: a
        // vector of five cells is made in slot 1. Past the end Byte gives 0, so a call cut short
        // still runs.
        const uint8_t operation = input.Byte();
        ModelVector& vector = vectors[input.Byte() % kSlots];
        ModelString& string = strings[input.Byte() % kSlots];
        // Vectors here have at most nine cells, so 0 to 9 reaches cells inside as well as places
        // at or past the end.
        const uint32_t index = input.Byte() % 10;
        const bool inside = vector.handle != nullptr && index < vector.cells.size();
        switch (operation % 13) {
            case 0: {
                if (vector.handle != nullptr) {
                    qorvin2_vectorFree(vector.handle);
                }
                const uint32_t length = index;
                VectorHandle made = nullptr;
                const int32_t result = qorvin2_vectorCreate(length, &made);
                // Length 0 is refused with 2; lengths 1 to 9 succeed, and their cells start as
                // null.
                Expect(result == (length == 0 ? 2 : 0), "vectorCreate answers by the length");
                vector.handle = made;
                vector.cells.assign(length, Cell());
                break;
            }
            case 1:
                // Runs on an empty slot too, so freeing null has to answer 0 as well.
                Expect(qorvin2_vectorFree(vector.handle) == 0, "vectorFree succeeds");
                vector = ModelVector();
                break;
            case 2: {
                // A length no vector here can have, so a refused call that still wrote to its
                // out-parameter would show.
                uint32_t length = 12345;
                const int32_t result = qorvin2_vectorGetLength(vector.handle, &length);
                Expect(vector.handle ? result == 0 && length == vector.cells.size()
                                     : result == 2 && length == 12345,
                       "vectorGetLength tells the length");
                break;
            }
            case 3: {
                int32_t type = -7;
                const int32_t result = qorvin2_vectorGetType(vector.handle, index, &type);
                // The order of the alternatives in Cell is the order of the type codes: null is 0,
                // text 1, float 2. Reordering the variant would break this comparison.
                Expect(inside ? result == 0 &&
                                    type == static_cast<int32_t>(vector.cells[index].index())
                              : result == 2 && type == -7,
                       "vectorGetType tells the kind of the cell");
                break;
            }
            case 4: {
                float value = -1.0f;
                const int32_t result = qorvin2_vectorGetFloat(vector.handle, index, &value);
                if (!inside) {
                    Expect(result == 2, "vectorGetFloat outside answers 2");
                } else if (const float* number = std::get_if<float>(&vector.cells[index])) {
                    Expect(result == 0 && SameFloat(value, *number), "a float reads back");
                } else {
                    Expect(result == 1, "vectorGetFloat of no float answers 1");
                }
                break;
            }
            case 5: {
                StringHandle text = nullptr;
                const int32_t result = qorvin2_vectorGetString(vector.handle, index, &text);
                if (!inside) {
                    Expect(result == 2 && text == nullptr, "vectorGetString outside answers 2");
                } else if (const std::string* bytes =
                               std::get_if<std::string>(&vector.cells[index])) {
                    // The text handed out is a handle of its own: it is copied only after a
                    // success, then freed apart from the vector.
                    Expect(result == 0 && CopyOut(text) == *bytes, "a text reads back");
                    qorvin2_stringFree(text);
                } else {
                    Expect(result == 1 && text == nullptr, "vectorGetString of no text answers 1");
                }
                break;
            }
            case 6: {
                const std::string bits = input.Text(4);
                float value = 0.0f;
                // Near the end of the input fewer than four bytes may come, and the rest of value
                // stays zero. Any bit pattern can arise, NaN included.
                std::memcpy(&value, bits.data(), std::min(bits.size(), sizeof value));
                const int32_t result = qorvin2_vectorSetFloat(vector.handle, index, value);
                Expect(result == (inside ? 0 : 2), "vectorSetFloat answers by the index");
                if (inside) {
                    vector.cells[index] = value;
                }
                break;
            }
            case 7: {
                // Host texts end at their first zero byte.
                const std::string text = input.ShortText();
                const int32_t result = qorvin2_vectorSetString(vector.handle, index, text.c_str());
                Expect(result == (inside ? 0 : 2), "vectorSetString answers by the index");
                if (inside) {
                    vector.cells[index] = std::string(text.c_str());
                }
                break;
            }
            case 8: {
                const int32_t result = qorvin2_vectorSetNull(vector.handle, index);
                Expect(result == (inside ? 0 : 2), "vectorSetNull answers by the index");
                if (inside) {
                    vector.cells[index] = std::monostate();
                }
                break;
            }
            case 9: {
                if (string.handle != nullptr) {
                    qorvin2_stringFree(string.handle);
                }
                const std::string text = input.ShortText();
                StringHandle made = nullptr;
                Expect(qorvin2_stringCreate(text.c_str(), &made) == 0 && made != nullptr,
                       "stringCreate succeeds");
                string.handle = made;
                // Assigning from c_str() cuts the model where the library's text ends: the bytes
                // a, 0, b leave just a.
                string.bytes = text.c_str();
                break;
            }
            case 10: {
                if (string.handle == nullptr) {
                    uint32_t length = 0;
                    Expect(qorvin2_stringCopy(nullptr, nullptr, &length) == 2,
                           "stringCopy of no string answers 2");
                    break;
                }
                uint32_t capacity = index;
                // One byte more than the room told, as a guard. For the string abcde and index 3
                // the answer is 4, capacity becomes 5 and buffer[3] must still be '#'. With index
                // 5 the string fits, as no room for a closing zero is asked for.
                std::vector<char> buffer(capacity + 1, '#');
                const int32_t result = qorvin2_stringCopy(string.handle, buffer.data(), &capacity);
                const bool fits = index >= string.bytes.size();
                Expect(result == (fits ? 0 : 4) && capacity == string.bytes.size(),
                       "stringCopy answers by the room and tells the size");
                Expect(!fits || std::string(buffer.data(), string.bytes.size()) == string.bytes,
                       "stringCopy copies the bytes");
                Expect(buffer[index] == '#', "stringCopy writes nothing past the room");
                Expect(CopyOut(string.handle) == string.bytes, "a string reads back");
                break;
            }
            case 11:
                Expect(qorvin2_stringFree(string.handle) == 0, "stringFree succeeds");
                string = ModelString();
                break;
            case 12: {
                // Null out-pointers and texts are refused and change nothing.
                Expect(qorvin2_vectorCreate(3, nullptr) == 2 &&
                           qorvin2_vectorGetLength(vector.handle, nullptr) == 2 &&
                           qorvin2_vectorGetType(vector.handle, index, nullptr) == 2 &&
                           qorvin2_vectorGetFloat(vector.handle, index, nullptr) == 2 &&
                           qorvin2_vectorGetString(vector.handle, index, nullptr) == 2 &&
                           qorvin2_vectorSetString(vector.handle, index, nullptr) == 2 &&
                           qorvin2_stringCreate(nullptr, nullptr) == 2 &&
                           qorvin2_stringCopy(string.handle, nullptr, nullptr) == 2,
                       "null arguments are refused with 2");
                break;
            }
        }
    }
    // Frees what the calls left over, so that a leak report does not come from the target itself;
    // empty slots pass null.
    for (ModelVector& vector : vectors) {
        qorvin2_vectorFree(vector.handle);
    }
    for (ModelString& string : strings) {
        qorvin2_stringFree(string.handle);
    }
    return 0;
}
