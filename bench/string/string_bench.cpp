// The String layer's hot paths: a cached literal lookup, text entry with and
// without the UTF-8 decoding, and appending. Allocation goes to the C heap
// behind a counted-block header, so the String code is what is measured.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "implementation/xstring_impl.h"
#include "tarvo/corebindings.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

namespace
{

using namespace tarvo;

constexpr Int HEADER = 16;

void* Alloc(Int size, const SourceLocation*)
{
	char* block = static_cast<char*>(malloc(size_t(size + HEADER)));
	if (!block)
		return nullptr;
	memset(block, 0, HEADER);
	return block + HEADER;
}

void* Realloc(void* block, Int size, const SourceLocation*)
{
	char* moved = static_cast<char*>(realloc(block ? static_cast<char*>(block) - HEADER : nullptr, size_t(size + HEADER)));
	return moved ? moved + HEADER : nullptr;
}

void Free(void* block)
{
	if (block)
		free(static_cast<char*>(block) - HEADER);
}

Int FreeObject(void* object, void (*destructor)(void*))
{
	destructor(object);
	Free(object);
	return 0;
}

// The String layer started on the C heap, once for the whole run.
struct StringLayer
{
	StringLayer()
	{
		systemMethodTable.Alloc = &Alloc;
		systemMethodTable.Realloc = &Realloc;
		systemMethodTable.Free = &Free;
		systemMethodTable.FreeObject = &FreeObject;
		InitStringInterfaces();
		stringInterfaceBinding._defaultObject = MakeDefaultString()._object;
	}
};

void StartStrings()
{
	static StringLayer layer;
}

void BM_CachedLiteralLookup(benchmark::State& state)
{
	StartStrings();
	for (auto _ : state)
		benchmark::DoNotOptimize(GetStringLiteral("a cached literal"));
}
BENCHMARK(BM_CachedLiteralLookup);

void BM_SetUtf8Chars(benchmark::State& state, const std::string& text)
{
	StartStrings();
	String* s = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(s);
	for (auto _ : state)
		benchmark::DoNotOptimize(stringInterfaceTable.SetUtf8Chars(s, text.data(), Int(text.size())));
	state.SetBytesProcessed(Int(state.iterations()) * Int(text.size()));
	ReleaseStringRef(s);
}
BENCHMARK_CAPTURE(BM_SetUtf8Chars, ascii, std::string(1000, 'a'));
BENCHMARK_CAPTURE(BM_SetUtf8Chars, latin1, std::string(500, 'a') + std::string(250, '\xC3') + std::string(250, 'a'));

void BM_AppendCharacters(benchmark::State& state)
{
	StartStrings();
	String* piece = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(piece);
	stringInterfaceTable.SetUtf8Chars(piece, "0123456789", -1);
	for (auto _ : state)
	{
		String* s = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
		AddReference(s);
		for (int i = 0; i < 100; ++i)
			stringInterfaceTable.Append(s, piece);
		ReleaseStringRef(s);
	}
	ReleaseStringRef(piece);
}
BENCHMARK(BM_AppendCharacters);

} // namespace
