// Base64 as "base64.enc" and "base64.dec" (standard alphabet, "=" pads). The
// encoder may break its text into CR LF lines; the decoder skips whatever is
// not of the alphabet and takes a pad wherever it stands. Both carry their
// partial group in the object, so a text may arrive split anywhere. Whole
// groups in the middle of a block take a path of their own; it writes what
// the byte-by-byte path would, in the same appends.
#include <algorithm>
#include <array>
#include <cstring>

#include "implementation/encodings/codecstaging.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "tarvo/datadictionary.h"
#include "tarvo/entity.h"
#include "tarvo/streamconversiontest.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using codec::Stage;

constexpr char DOMAIN[] = "net.tarvo.datacompression.base64";
constexpr char ENCODER_ID[] = "base64.enc";
constexpr char DECODER_ID[] = "base64.dec";

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr UChar PAD = 64;
constexpr UChar SKIPPED = 255;

// Every input byte's value: 0..63 for the alphabet, PAD for "=", SKIPPED else.
constexpr std::array<UChar, 256> DECODE_TABLE = [] {
	std::array<UChar, 256> table{};
	table.fill(SKIPPED);
	for (Int i = 0; i < 64; ++i)
		table[UChar(ALPHABET[i])] = UChar(i);
	table['='] = PAD;
	return table;
}();

// The two characters of every 12-bit value.
constexpr auto PAIRS = codec::CharacterPairs<6>(ALPHABET);

// A character's value moved to its place in a 4-character group; anything
// but the alphabet sets the top bit, which sends the group the long way.
constexpr UInt32 NOT_ALPHABET = 0x80000000;

constexpr Int AlphabetValue(Int c)
{
	return DECODE_TABLE[size_t(c)] < 64 ? Int(DECODE_TABLE[size_t(c)]) : -1;
}

constexpr std::array<UInt32, 256> PLACED[4] = {codec::PlacedValues<UInt32>(&AlphabetValue, 18, NOT_ALPHABET),
	codec::PlacedValues<UInt32>(&AlphabetValue, 12, NOT_ALPHABET), codec::PlacedValues<UInt32>(&AlphabetValue, 6, NOT_ALPHABET),
	codec::PlacedValues<UInt32>(&AlphabetValue, 0, NOT_ALPHABET)};

struct EncoderData
{
	void* _self = nullptr;
	// 0: no breaks inside the text.
	Int _lineLength = 0;
	Bool _addNewline = false;
	// Bytes of the current 3-byte group read so far.
	Int _phase = 0;
	// The last byte's bits of the next character, in bits 5..0.
	UChar _carry = 0;
	// Characters written on the current line.
	Int _lineCount = 0;
};

struct DecoderData
{
	void* _self = nullptr;
	UChar _group[4] = {};
	Int _count = 0;
};

ConversionRegistration encoder{};
ConversionRegistration decoder{};

Bool BreaksLines(const EncoderData& data)
{
	return data._addNewline && data._lineLength != 0;
}

void EncodeByte(EncoderData& data, UChar b, Stage<Char>& stage)
{
	switch (data._phase)
	{
	case 0:
		stage.Put(ALPHABET[b >> 2]);
		data._carry = UChar((b << 4) & 0x30);
		data._phase = 1;
		break;
	case 1:
		stage.Put(ALPHABET[(b >> 4) | data._carry]);
		data._carry = UChar((b << 2) & 0x3C);
		data._phase = 2;
		break;
	default:
		stage.Put(ALPHABET[(b >> 6) | data._carry]);
		stage.Put(ALPHABET[b & 0x3F]);
		++data._lineCount;
		data._phase = 0;
		break;
	}
	++data._lineCount;
	if (BreaksLines(data) && data._lineCount >= data._lineLength)
	{
		stage.Put('\r');
		stage.Put('\n');
		data._lineCount = 0;
	}
}

// Whole 3-byte groups that fit the stage and end before the next line
// break: the byte path would write the same characters.
Int EncodeGroups(EncoderData& data, const UChar* bytes, Int count, Stage<Char>& stage)
{
	Int groups = std::min(count / 3, stage.Room() / 4);
	if (BreaksLines(data))
		groups = std::min(groups, data._lineLength > data._lineCount ? (data._lineLength - data._lineCount - 1) / 4 : 0);
	Char* out = stage.Next();
	for (Int g = 0; g < groups; ++g, bytes += 3, out += 4)
	{
		const UInt32 v = UInt32(bytes[0]) << 16 | UInt32(bytes[1]) << 8 | bytes[2];
		// One store of the group's four characters.
		UInt16 high;
		UInt16 low;
		memcpy(&high, PAIRS[v >> 12].data(), 2);
		memcpy(&low, PAIRS[v & 0xFFF].data(), 2);
		const UInt32 characters = UInt32(high) | UInt32(low) << 16;
		memcpy(out, &characters, 4);
	}
	data._lineCount += groups * 4;
	stage.Commit(groups * 4);
	return groups * 3;
}

void FinishEncoding(EncoderData& data, Stage<Char>& stage)
{
	if (data._phase != 0)
	{
		stage.Put(ALPHABET[data._carry]);
		for (Int pads = 3 - data._phase; pads > 0; --pads)
			stage.Put('=');
		data._phase = 0;
	}
	if (data._addNewline && data._lineCount != 0)
	{
		stage.Put('\r');
		stage.Put('\n');
	}
	data._lineCount = 0;
}

ConvertResult Encode(void* component, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final,
	Bool& done)
{
	auto& data = *static_cast<EncoderData*>(component);
	const auto* bytes = static_cast<const UChar*>(source);
	Stage<Char> stage(destination);
	Int i = 0;
	while (i < count && stage.Stored())
	{
		const Int grouped = data._phase == 0 ? EncodeGroups(data, bytes + i, count - i, stage) : 0;
		if (grouped > 0)
		{
			i += grouped;
			continue;
		}
		EncodeByte(data, bytes[i++], stage);
	}
	if (final && stage.Stored())
		FinishEncoding(data, stage);
	return codec::Finish(stage, count, final, done);
}

void DecodeGroup(const UChar* g, Stage<Char>& stage)
{
	stage.Put(Char((g[0] << 2) | ((g[1] >> 4) & 3)));
	if (g[2] == PAD)
		return;
	stage.Put(Char((g[1] << 4) | ((g[2] >> 2) & 0x0F)));
	if (g[3] != PAD)
		stage.Put(Char((g[2] << 6) + g[3]));
}

void DecodeByte(DecoderData& data, UChar b, Stage<Char>& stage)
{
	const UChar value = DECODE_TABLE[b];
	if (value > PAD)
		return;
	data._group[data._count++] = value;
	if (data._count < 4)
		return;
	DecodeGroup(data._group, stage);
	data._count = 0;
}

// Runs of four alphabet characters that fit the stage, up to the first
// group holding anything else.
Int DecodeGroups(const UChar* bytes, Int count, Stage<Char>& stage)
{
	const Int groups = std::min(count / 4, stage.Room() / 3);
	Char* out = stage.Next();
	Int g = 0;
	for (; g < groups; ++g, bytes += 4, out += 3)
	{
		const UInt32 v = PLACED[0][bytes[0]] | PLACED[1][bytes[1]] | PLACED[2][bytes[2]] | PLACED[3][bytes[3]];
		if (v & NOT_ALPHABET)
			break;
		out[0] = Char(v >> 16);
		out[1] = Char(v >> 8);
		out[2] = Char(v);
	}
	stage.Commit(g * 3);
	return g * 4;
}

ConvertResult Decode(void* component, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final,
	Bool& done)
{
	auto& data = *static_cast<DecoderData*>(component);
	const auto* bytes = static_cast<const UChar*>(source);
	Stage<Char> stage(destination);
	Int i = 0;
	while (i < count && stage.Stored())
	{
		const Int grouped = data._count == 0 ? DecodeGroups(bytes + i, count - i, stage) : 0;
		if (grouped > 0)
		{
			i += grouped;
			continue;
		}
		DecodeByte(data, bytes[i++], stage);
	}
	if (final && stage.Stored() && data._count > 0)
	{
		std::fill(data._group + data._count, data._group + 4, PAD);
		DecodeGroup(data._group, stage);
		data._count = 0;
	}
	return codec::Finish(stage, count, final, done);
}

ErrorMarker InitEncoder(void* component, const DataDictionaryRecord* settings)
{
	auto& data = *static_cast<EncoderData*>(component);
	data._lineLength = DataDictionary::GetWithDefault(settings, base64MaxLineLengthKey, Int(0));
	data._addNewline = DataDictionary::GetWithDefault(settings, base64AddNewlineKey, false);
	return nullptr;
}

ErrorMarker CopyEncoder(void*, const void*, Int)
{
	return ReportCopyNotImplemented(encoder._component);
}

ErrorMarker CopyDecoder(void*, const void*, Int)
{
	return ReportCopyNotImplemented(decoder._component);
}

// Encoded and decoded again with the same settings: CR LF at the end only,
// lines of 36 characters, one unbroken line.
ErrorMarker AddCase(ConversionTestList& tests, Bool addNewline, Int lineLength)
{
	DataDictionaryReference settings(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
	if (!settings.Get())
		return codec::OutOfMemory();
	if (ErrorMarker error = DataDictionary::SetBool(settings.Get(), base64AddNewlineKey, &addNewline))
		return error;
	if (ErrorMarker error = lineLength != 0 ? DataDictionary::SetInt(settings.Get(), base64MaxLineLengthKey, &lineLength) : nullptr)
		return error;
	const ConversionTestSet sets[] = {{Id(ENCODER_ID), settings}, {Id(DECODER_ID), settings}};
	return AddConversionTest8To8(*TARVO_SOURCE_LOCATION, tests, {sets, 2}, {nullptr, 0}, {nullptr, 0}, false);
}

ErrorMarker AddTests(ConversionTestList& tests)
{
	const Int before = tests.GetCount();
	ErrorMarker error = AddCase(tests, true, 0);
	if (!error)
		error = AddCase(tests, true, 35);
	if (!error)
		error = AddCase(tests, false, 0);
	if (error)
		static_cast<void>(tests.Resize(before));
	return error;
}

ConversionTestEntry tests{};

const bool registered = [] {
	DefineConversion(encoder, {DOMAIN, "Base64EncoderImpl", ENCODER_ID, CLASSKIND::CLASS, nullptr, true},
		codec::WithState<EncoderData>({&codec::Counterpart<DECODER_ID>, &codec::CharType, &codec::CharType, &Encode}, &InitEncoder,
			&CopyEncoder),
		&PRIVATE_TARVO_UNIT);
	DefineConversion(decoder, {DOMAIN, "Base64DecoderImpl", DECODER_ID, CLASSKIND::CLASS, nullptr, false},
		codec::WithState<DecoderData>({&codec::Counterpart<ENCODER_ID>, &codec::CharType, &codec::CharType, &Decode}, nullptr, &CopyDecoder),
		&PRIVATE_TARVO_UNIT);
	DefineConversionTestEntry(tests, "base64", &AddTests, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
