// The literal caches: one String or CString per literal address, found and
// inserted without a lock, emptied when the object model ends.
#include <cstring>

#include "implementation/kernelmodule.h"
#include "implementation/strings/literalcache.h"
#include "implementation/strings/xstring_impl.h"
#include "memory/memoryglobals.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Int REPORT_LIMIT = 999;
constexpr char NOT_FREED[] = "CONSTSTRING not freed: ";

// "CONSTSTRING not freed: " and the stored bytes, the line cut to 999 bytes.
void ReportHeldLiteral(const void* bytes, Int count)
{
	char line[REPORT_LIMIT + 1];
	const Int prefix = Int(sizeof(NOT_FREED)) - 1;
	memcpy(line, NOT_FREED, size_t(prefix));
	const Int kept = count < REPORT_LIMIT - prefix ? count : REPORT_LIMIT - prefix;
	memcpy(line + prefix, bytes, size_t(kept));
	line[prefix + kept] = 0;
	DebugOutput(OUTPUT_CRITICAL, line, 0, nullptr);
}

struct StringValue
{
	using Object = String;

	static Bool Borrows(const String* s) { return s->_capacity == String::BORROWED; }
	static void MakeEmpty(String* s)
	{
		s->_text = s->_inline;
		s->_byteCount = 0;
		s->_capacity = 0;
	}
	static void Report(const String* s) { ReportHeldLiteral(s->_text, s->_byteCount); }
	static void Release(String* s) { ReleaseStringRef(s); }
};

struct CStringValue
{
	using Object = CString;

	static Bool Borrows(const CString* s) { return s->_capacity == CString::BORROWED || s->_capacity == CString::BORROWED_TOO; }
	static void MakeEmpty(CString* s)
	{
		s->_text = reinterpret_cast<Char*>(s);
		s->_storedCount = 0;
		s->_capacity = 0;
	}
	static void Report(const CString* s) { ReportHeldLiteral(s->_text, s->_storedCount > 0 ? s->_storedCount - 1 : 0); }
	static void Release(CString* s)
	{
		if (DropReference(s))
			cstringInterfaceTable.Free(s);
	}
};

template <typename VALUE>
struct Cache
{
	using Object = typename VALUE::Object;
	using Map = LiteralCache<Object>;

	// Every entry: a borrowed text is detached; a value still held elsewhere is
	// reported and left empty for its holder; the cache's reference goes.
	static void Free(Map& map)
	{
		map.ForEach([](Object* value) {
			const Bool held =
				(CountedBlockHeader::Of(value)->Count().load() & ~CountedBlockHeader::FLAG_BITS) != CountedBlockHeader::COUNT_STEP;
			// The report shows the text before a borrowed one is detached.
			if (held)
				VALUE::Report(value);
			if (held || VALUE::Borrows(value))
				VALUE::MakeEmpty(value);
			VALUE::Release(value);
		});
		map.Clear();
	}

	// Exit-time clean-up: whatever the tear-down did not release. After an
	// exit without the kernel's end other threads may still read the values,
	// and they go with the process.
	struct AtExit
	{
		Map& _map;
		~AtExit()
		{
			if (IsMemoryStarted())
				return;
			_map.ForEach([](Object* value) { VALUE::Release(value); });
			_map.Clear();
		}
	};
};

constinit LiteralCache<String> stringLiteralCache{};
constinit LiteralCache<CString> cstringLiteralCache{};
const Cache<StringValue>::AtExit stringLiteralCacheAtExit{stringLiteralCache};
const Cache<CStringValue>::AtExit cstringLiteralCacheAtExit{cstringLiteralCache};

constinit String* const staticNullString = nullptr;
constinit CString* const staticNullCString = nullptr;

constexpr Int STARTED_BUCKETS = 4096;

// The String of an 8-bit literal: borrowed when it is plain ASCII (or mode 0),
// otherwise decoded into a text of its own.
String* MakeStringLiteral(const Char* literal, Int length, Int mode)
{
	String* s = CreateString(TARVO_SOURCE_LOCATION);
	if (!s)
		return nullptr;
	AddReference(s);
	Bool borrow = mode == 0;
	if (mode < 0)
	{
		borrow = true;
		for (Int i = 0; i < length && borrow; ++i)
			borrow = static_cast<UChar>(literal[i]) < 0x80;
	}
	if (borrow)
	{
		s->_text = reinterpret_cast<UChar*>(const_cast<Char*>(literal));
		s->_byteCount = length;
		s->_capacity = String::BORROWED;
		return s;
	}
	if (!xstring::SetStorage(s, length))
	{
		ReleaseStringRef(s);
		return nullptr;
	}
	// A text that does not decode is reported and cached as far as it got.
	if (ErrorMarker error = SetStringChars(s, literal, length, GetUtf8Decoder()))
		xstring::StopWithError(error, TARVO_SOURCE_LOCATION);
	return s;
}

} // namespace

String* const& GetStringLiteralEntry(const Char* literal, Int length, Int mode)
{
	String* const* value = stringLiteralCache.FindOrMake(UInt(reinterpret_cast<uintptr_t>(literal)),
		[&] { return MakeStringLiteral(literal, length, mode); }, &StringValue::Release);
	return value ? *value : staticNullString;
}

String* const& GetStringUtf32Literal(const Utf32Char* literal, Int count)
{
	String* const* value = stringLiteralCache.FindOrMake(
		UInt(reinterpret_cast<uintptr_t>(literal)),
		[&]() -> String* {
			String* s = CreateString(TARVO_SOURCE_LOCATION);
			if (!s)
				return nullptr;
			AddReference(s);
			if (SetStringUtf32Chars(s, literal, count))
			{
				ReleaseStringRef(s);
				return nullptr;
			}
			return s;
		},
		&StringValue::Release);
	return value ? *value : staticNullString;
}

CString* const& GetCStringLiteralEntry(const Char* literal, Int length)
{
	CString* const* value = cstringLiteralCache.FindOrMake(
		UInt(reinterpret_cast<uintptr_t>(literal)),
		[&]() -> CString* {
			CString* s = CreateCString(TARVO_SOURCE_LOCATION);
			if (!s)
				return nullptr;
			AddReference(s);
			s->_text = const_cast<Char*>(literal);
			s->_storedCount = length + 1;
			s->_capacity = CString::BORROWED;
			return s;
		},
		&CStringValue::Release);
	return value ? *value : staticNullCString;
}

namespace xstring
{

Bool SizeLiteralCaches()
{
	stringLiteralCache.Restart();
	cstringLiteralCache.Restart();
	const Bool strings = stringLiteralCache.SetBucketCount(STARTED_BUCKETS);
	const Bool cstrings = cstringLiteralCache.SetBucketCount(STARTED_BUCKETS);
	return strings && cstrings;
}

void FreeLiteralCaches()
{
	Cache<StringValue>::Free(stringLiteralCache);
	stringLiteralCache.MarkFreed();
	Cache<CStringValue>::Free(cstringLiteralCache);
	cstringLiteralCache.MarkFreed();
}

Int GetLiteralCacheCount(Bool cstrings)
{
	return cstrings ? cstringLiteralCache.GetCount() : stringLiteralCache.GetCount();
}

Int GetLiteralCacheBucketCount(Bool cstrings)
{
	return cstrings ? cstringLiteralCache.GetBucketCount() : stringLiteralCache.GetBucketCount();
}

} // namespace xstring

} // namespace tarvo
