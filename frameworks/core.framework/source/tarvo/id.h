// Ids: a text with a precomputed word (length, heap flag, hash), so that
// registration and lookups compare and hash without scanning the text.
#pragma once

#include <emmintrin.h>

#include <type_traits>

#include "tarvo/apibase.h"

namespace tarvo
{

struct ModuleEntity;
class String;
class CString;

// h = h * 31 + byte over the unsigned bytes, 64-bit wrap-around.
constexpr UInt HashIdText(const char* text, Int length)
{
	UInt h = 0;
	for (Int i = 0; i < length; ++i)
		h = h * 31 + UInt(static_cast<unsigned char>(text[i]));
	return h;
}

constexpr Int IdTextLength(const char* text)
{
	Int length = 0;
	if (text)
		while (text[length])
			++length;
	return length;
}

class Id
{
public:
	static constexpr Int MAX_LENGTH = 4095;
	static constexpr UInt HEAP_FLAG = UInt(1) << 51;
	static constexpr UInt HASH_MASK = HEAP_FLAG - 1;
	static constexpr int LENGTH_SHIFT = 52;

	// The word of a text that is not a counted block.
	static constexpr UInt ComputeWord(const char* text, Int length)
	{
		return length == 0 ? 0 : (UInt(length) << LENGTH_SHIFT) | (HashIdText(text, length) & HASH_MASK);
	}

	constexpr Id() = default;

	// A literal Id: the word is computed at build time for constant texts.
	// Texts longer than MAX_LENGTH give the empty Id.
	constexpr Id(const char* literal) // NOLINT(google-explicit-constructor)
	{
		const Int length = IdTextLength(literal);
		if (length > 0 && length <= MAX_LENGTH)
		{
			_text = literal;
			_word = ComputeWord(literal, length);
		}
	}

	Id(const Id& src) : _text(src._text), _word(src._word) { AddTextReference(); }
	Id(Id&& src) noexcept : _text(src._text), _word(src._word)
	{
		src._text = nullptr;
		src._word = 0;
	}
	Id& operator=(const Id& src);
	Id& operator=(Id&& src) noexcept;

	constexpr ~Id()
	{
		if (!std::is_constant_evaluated())
			Reset();
	}

	// Sets the Id to the text; with copy the text is copied into a counted block.
	// False when that allocation failed or the text is longer than MAX_LENGTH;
	// the Id is empty then.
	[[nodiscard]] Bool Init(const char* text, Bool copy);

	// Sets the Id to a counted copy of the CString's text up to its first 0
	// byte (null: the empty CString). False when the copy cannot be made.
	[[nodiscard]] Bool InitFromCString(const CString* text);

	// out = a new String or CString of the Id's text; null on failure.
	static String*& ToString(String*& out, const Id& id);
	static CString*& ToCString(CString*& out, const Id& id);

	// Releases a counted text and makes the Id empty.
	void Reset();

	constexpr const char* GetCString() const { return _text; }
	constexpr Int GetLength() const { return Int(_word >> LENGTH_SHIFT); }
	constexpr UInt GetWord() const { return _word; }
	constexpr UInt GetHashCode() const { return _word & ~HEAP_FLAG; }
	constexpr Bool IsEmpty() const { return _text == nullptr; }
	constexpr Bool IsPopulated() const { return _text != nullptr; }
	constexpr Bool IsCounted() const { return (_word & HEAP_FLAG) != 0; }

	friend Bool operator==(const Id& a, const Id& b)
	{
		if (a.GetHashCode() != b.GetHashCode())
			return false;
		// Only the empty Id has length 0 and no text, so equal words of a
		// nonzero length mean two texts to compare.
		const Int length = a.GetLength();
		return a._text == b._text || (length != 0 && TextsEqual(a._text, b._text, length));
	}

private:
	// Equal words leave only texts of one length to compare. Ids are short:
	// blocks from both ends, overlapping in the middle, take no loop and
	// beat a library call.
	static Bool TextsEqual(const char* a, const char* b, Int length)
	{
		if (length >= 16)
		{
			if (length > 64)
				return __builtin_memcmp(a, b, size_t(length)) == 0;
			__m128i d = _mm_or_si128(Differ(a, b, 0), Differ(a, b, length - 16));
			if (length > 32)
				d = _mm_or_si128(d, _mm_or_si128(Differ(a, b, 16), Differ(a, b, length - 32)));
			return _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) == 0xFFFF;
		}
		if (length >= 8)
			return ((Load<UInt>(a) ^ Load<UInt>(b)) | (Load<UInt>(a + length - 8) ^ Load<UInt>(b + length - 8))) == 0;
		if (length >= 4)
			return ((Load<UInt32>(a) ^ Load<UInt32>(b)) | (Load<UInt32>(a + length - 4) ^ Load<UInt32>(b + length - 4))) == 0;
		// One to three bytes: the first, the middle and the last cover them.
		return a[0] == b[0] && a[length / 2] == b[length / 2] && a[length - 1] == b[length - 1];
	}

	// The bits in which the 16 bytes at offset differ.
	static __m128i Differ(const char* a, const char* b, Int offset)
	{
		return _mm_xor_si128(Load<__m128i>(a + offset), Load<__m128i>(b + offset));
	}

	template <typename WORD>
	static WORD Load(const char* at)
	{
		// Compared with a short literal Id, GCC follows the wide loads of
		// lengths the length test rules out and warns about them; the empty
		// statement hides where the pointer came from and costs nothing.
		asm("" : "+r"(at));
		WORD word;
		__builtin_memcpy(&word, at, sizeof(word));
		return word;
	}

	void AddTextReference() const;

	const char* _text = nullptr;
	UInt _word = 0;
};

static_assert(sizeof(Id) == 16);

// Three parts of an interned Id; the texts must live as long as the process.
struct IdTriple
{
	const char* _a;
	const char* _b;
	const char* _c;
};

// The one interned Id whose text is a + b + c; the reference stays valid until exit.
const Id& InternIdTriple(const char* a, const char* b, const char* c);

// Number of interned Ids (nodes in the process-wide set).
Int GetInternedIdCount();

namespace internal
{
// Where the interning set takes its nodes (the C runtime's malloc); tests
// replace it to make a node allocation fail.
extern void* (*idTripleNodeAlloc)(size_t size);
} // namespace internal

// The entry id qualified by its extension point: "point:entry".
const Id& QualifyId(const Id& pointId, const Id& eid);
Id& QualifyIdFromCString(Id& out, const Id& pointId, const char* eid);

// One word that points at the kernel's registered entry for an Id after module start.
struct InternedId
{
	const void* _entry = nullptr;

	// Stores the kernel's entry for the Id ("tarvo.System#1" slot 24); when
	// there is none, an out-of-memory error is handed to the thread and its
	// marker returned.
	[[nodiscard]] ErrorMarker Init(const Id& id);
};

struct InternedIdRegistration
{
	InternedId* _slot;
	const char* _id;
	InternedIdRegistration* _next;
};

void RegisterInternedId(InternedIdRegistration* registration, InternedId* slot, const char* id, ModuleEntity* module);

} // namespace tarvo
