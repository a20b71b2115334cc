// Code page 437: "string.codepage437.dec" maps each byte through a constant
// table, 0x01..0x1F and 0x7F as the PC's graphic symbols; the encoder maps
// code points back through a 64 KiB table that its first call builds, once
// for the process, and the file's shut-down frees.
#include <atomic>
#include <utility>

#include "implementation/encodings/codecstaging.h"
#include "implementation/encodings/codectestcases.h"
#include "implementation/encodings/codepage437table.h"
#include "implementation/encodings/stringencoding_codepage437.h"
#include "implementation/kernelmodule.h"
#include "tarvo/cpuyield.h"
#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using codec::Stage;

constexpr char DOMAIN[] = "net.tarvo.string.encoding.codepage437";
constexpr char ENCODER_ID[] = "string.codepage437.enc";
constexpr char DECODER_ID[] = "string.codepage437.dec";
constexpr Int TABLE_SIZE = 65536;

constexpr UInt32 NOT_BUILT = 0;
constexpr UInt32 BUILDING = 1;
constexpr UInt32 BUILT = 2;

std::atomic<UInt32> buildState{NOT_BUILT};
UChar* encodingTable = nullptr;
std::atomic<Int> buildCount{0};

// The table, built by the one thread whose swap from 0 to 1 succeeds; the
// others wait until it is built, or try again after a failed build.
ErrorMarker EnsureTable()
{
	CpuYield backOff;
	for (;;)
	{
		UInt32 state = buildState.load(std::memory_order_acquire);
		if (state == BUILT)
			return nullptr;
		if (state == NOT_BUILT && buildState.compare_exchange_strong(state, BUILDING, std::memory_order_acq_rel, std::memory_order_acquire))
			break;
		backOff.Step();
	}
	auto* table = static_cast<UChar*>(systemMethodTable.AllocClear(TABLE_SIZE, TARVO_SOURCE_LOCATION));
	if (!table)
	{
		encodingTable = nullptr;
		buildState.store(NOT_BUILT, std::memory_order_release);
		return codec::OutOfMemory();
	}
	for (Int b = 1; b < 256; ++b)
		table[codepage437::DECODING[b]] = UChar(b);
	encodingTable = table;
	buildCount.fetch_add(1, std::memory_order_relaxed);
	buildState.store(BUILT, std::memory_order_release);
	return nullptr;
}

ConvertResult Encode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	if (ErrorMarker error = EnsureTable())
		return {error, 0};
	const auto* codePoints = static_cast<const UInt32*>(source);
	Stage<UChar> stage(destination);
	for (Int i = 0; i < count && stage.Stored(); ++i)
	{
		const UInt32 c = codePoints[i];
		const UChar byte = c <= 0xFFFF ? encodingTable[c] : 0;
		if (byte == 0 && c != 0)
		{
			// The bytes of every character before it stay in the destination.
			if (!stage.Finish())
				return {codec::OutOfMemory(), 0};
			return {codec::RefuseAt(illegalStateErrorClass, TARVO_SOURCE_LOCATION, "character not in CodePage437: %u", c, i), 0};
		}
		stage.Put(byte);
	}
	return codec::Finish(stage, count, final, done);
}

ConvertResult Decode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* bytes = static_cast<const UChar*>(source);
	Stage<UInt32> stage(destination);
	for (Int i = 0; i < count && stage.Stored(); ++i)
		stage.Put(codepage437::DECODING[bytes[i]]);
	return codec::Finish(stage, count, final, done);
}

const ConversionAlgorithm ENCODER{&codec::Counterpart<DECODER_ID>, &codec::CodePointType, &codec::ByteType, &Encode};
const ConversionAlgorithm DECODER{&codec::Counterpart<ENCODER_ID>, &codec::ByteType, &codec::CodePointType, &Decode};

constinit InitializationEntity initialization{};
codec::StringCodecPair pair{};

// The bytes 0x00 to 0xFE decoded and encoded again.
ErrorMarker AddTests(ConversionTestList& list)
{
	return codec::AddRangeCase<Char>(*TARVO_SOURCE_LOCATION, list, DECODER_ID, ENCODER_ID, 0x00, 0xFE);
}

const bool registered = [] {
	DefineInitialization(&initialization, TARVO_UNIT_PATH, nullptr, &internal::FreeCodePage437Table, &PRIVATE_TARVO_UNIT);
	codec::DefineStringCodecPair(pair,
		{DOMAIN, "StringEncoderCodePage437Impl", "StringDecoderCodePage437Impl", ENCODER_ID, DECODER_ID, "string.codepage437"}, ENCODER, DECODER,
		&AddTests, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

namespace internal
{

UInt32 GetCodePage437BuildState()
{
	return buildState.load(std::memory_order_acquire);
}

Int GetCodePage437BuildCount()
{
	return buildCount.load(std::memory_order_relaxed);
}

void FreeCodePage437Table()
{
	if (UChar* table = std::exchange(encodingTable, nullptr))
		systemMethodTable.Free(table);
	buildState.store(NOT_BUILT, std::memory_order_release);
}

} // namespace internal

} // namespace tarvo
