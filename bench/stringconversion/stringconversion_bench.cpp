// Shortest double texts against std::to_chars and fmt, the whole
// FormatFloat64-to-String path beside them, and number reading from Strings
// (with the String-to-block copy) against std::from_chars. The kernel runs
// as the host starts it, so Strings allocate through its allocator.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef TARVO_BENCH_HAVE_FMT
#include <fmt/format.h>
#endif

#include "implementation/strings/stringconversion_impl/shortestfloat.h"
#include "implementation/strings/stringconversion_impl/stringconversion_impl.h"
#include "implementation/strings/xstring_impl.h"
#include "startedkernel.h"
#include "tarvo/corebindings.h"
#include "tarvo/numbertexts.h"

namespace
{

using namespace tarvo;

// Built on the first call and then kept: 10 million doubles, 80 MB. Benchmarks take the reference
// before their loop, so the building is not timed. The fixed seed gives each run the same values.
const std::vector<double>& RandomDoubles()
{
	static const std::vector<double> values = [] {
		std::vector<double> v;
		v.reserve(10000000);
		std::mt19937_64 random(1);
		while (v.size() < 10000000)
		{
			// Random bits spread the values over all exponents, where a uniform range would crowd
			// them into the top few. Infinities and NaNs, about 1 pattern in 2048, are dropped and
			// drawn again.
			const UInt bits = random();
			double d;
			std::memcpy(&d, &bits, sizeof d);
			if (std::isfinite(d))
				v.push_back(d);
		}
		return v;
	}();
	return values;
}

// k/100, small integers and powers of ten.
const std::vector<double>& HumanDoubles()
{
	// 101,041 values: 100,000 + 1,000 + 41. The small integers are also among the hundredths, as
	// 500 / 100.0 is 5, so some values come up twice.
	static const std::vector<double> values = [] {
		std::vector<double> v;
		for (int k = 0; k < 100000; ++k)
			v.push_back(k / 100.0);
		for (int k = 0; k < 1000; ++k)
			v.push_back(double(k));
		for (int e = -20; e <= 20; ++e)
			v.push_back(std::pow(10.0, e));
		return v;
	}();
	return values;
}

const std::vector<double>& Inputs(int which)
{
	return which == 0 ? RandomDoubles() : HumanDoubles();
}

void BM_ShortestDigits(benchmark::State& state)
{
	const std::vector<double>& values = Inputs(int(state.range(0)));
	size_t i = 0;
	char buffer[SHORTEST_BUFFER_SIZE];
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(FormatShortestToBuffer(buffer, values[i]));
		// Neither table's size is a power of two, so the index wraps by comparison, not by a mask.
		if (++i == values.size())
			i = 0;
	}
	state.SetLabel(state.range(0) == 0 ? "random bits" : "human decimals");
}
BENCHMARK(BM_ShortestDigits)->Arg(0)->Arg(1);

void BM_StdToChars(benchmark::State& state)
{
	const std::vector<double>& values = Inputs(int(state.range(0)));
	size_t i = 0;
	// Ample: the longest shortest text of a double has 24 characters, as in
	// -2.2250738585072014e-308, so to_chars cannot run out of room.
	char buffer[64];
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, values[i]).ptr);
		if (++i == values.size())
			i = 0;
	}
	state.SetLabel(state.range(0) == 0 ? "random bits" : "human decimals");
}
BENCHMARK(BM_StdToChars)->Arg(0)->Arg(1);

#ifdef TARVO_BENCH_HAVE_FMT
void BM_FmtFormatTo(benchmark::State& state)
{
	const std::vector<double>& values = Inputs(int(state.range(0)));
	size_t i = 0;
	char buffer[64];
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(fmt::format_to(buffer, "{}", values[i]));
		if (++i == values.size())
			i = 0;
	}
	state.SetLabel(state.range(0) == 0 ? "random bits" : "human decimals");
}
BENCHMARK(BM_FmtFormatTo)->Arg(0)->Arg(1);
#endif

void BM_FormatFloat64ToString(benchmark::State& state)
{
	const std::vector<double>& values = Inputs(int(state.range(0)));
	size_t i = 0;
	// The same pointer goes into each call, and only the String left by the last one is released
	// after the loop. This counts on FormatFloat64 to reuse or release the String it is handed.
	String* text = nullptr;
	for (auto _ : state)
	{
		FormatFloat64(text, -2, 0, false, ' ', values[i]);
		benchmark::DoNotOptimize(text);
		if (++i == values.size())
			i = 0;
	}
	if (text)
		ReleaseStringRef(text);
	state.SetLabel(state.range(0) == 0 ? "random bits" : "human decimals");
}
BENCHMARK(BM_FormatFloat64ToString)->Arg(0)->Arg(1);

enum class NUMBERS
{
	// From -2^50 to 3 * 2^50 - 1: the shift leaves 52 random bits, then 2^50 is taken off. About a
	// quarter are negative, and the longest have 16 digits.
	INTEGERS,
	// k/1000 for k below 10^6.
	DECIMALS,
	// The shortest texts of random finite bit patterns: mostly 16 and 17 digits with an exponent.
	RANDOM_BITS,
};

// Texts of numbers as Strings and as std::strings.
struct NumberTexts
{
	// strings[i] and texts[i] hold the same number, so both readers get equal input. The table is
	// a static, destroyed after main has ended the kernel, so a destructor releasing these Strings
	// would come too late.
	std::vector<String*> strings;
	std::vector<std::string> texts;

	explicit NumberTexts(NUMBERS kind)
	{
			std::mt19937_64 random(2);
		// The readers wrap their index with & 4095, so this count must stay 4096, or change
		// together with those masks.
		for (int k = 0; k < 4096; ++k)
		{
			char buffer[64];
			char* end;
			if (kind == NUMBERS::DECIMALS)
				end = std::to_chars(buffer, buffer + sizeof buffer, double(random() % 1000000) / 1000.0).ptr;
			else if (kind == NUMBERS::RANDOM_BITS)
				end = std::to_chars(buffer, buffer + sizeof buffer, RandomDoubles()[size_t(k)]).ptr;
			else
				end = std::to_chars(buffer, buffer + sizeof buffer, Int(random() >> 12) - (Int(1) << 50)).ptr;
			// to_chars writes no terminating zero, so the text is cut at end; c_str() then
			// supplies the zero that a C text needs.
			texts.emplace_back(buffer, end);
			String* s = nullptr;
			String::FromCText(s, texts.back().c_str());
			strings.push_back(s);
		}
	}
};

// One table per KIND, built on the first call. That call comes from inside a benchmark, when the
// kernel is already running; a namespace-scope table would create its Strings before main.
template <NUMBERS KIND>
const NumberTexts& TextsOf()
{
	static const NumberTexts numbers(KIND);
	return numbers;
}

void ReadFloat64s(benchmark::State& state, const NumberTexts& numbers)
{
	size_t i = 0;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(String::ToFloat64(numbers.strings[i], 0)._value);
		// 4095 + 1 masks to 0, so the loop goes round the table without a branch.
		i = (i + 1) & 4095;
	}
}

void FromCharsFloat64s(benchmark::State& state, const NumberTexts& numbers)
{
	size_t i = 0;
	for (auto _ : state)
	{
		double value;
		const std::string& t = numbers.texts[i];
		// The result code is not looked at: each text was written by to_chars, so it has no blanks
		// or plus sign for from_chars to refuse.
		std::from_chars(t.data(), t.data() + t.size(), value);
		benchmark::DoNotOptimize(value);
		i = (i + 1) & 4095;
	}
}

void BM_StringToFloat64(benchmark::State& state)
{
	ReadFloat64s(state, TextsOf<NUMBERS::DECIMALS>());
}
BENCHMARK(BM_StringToFloat64);

void BM_FromCharsFloat64(benchmark::State& state)
{
	FromCharsFloat64s(state, TextsOf<NUMBERS::DECIMALS>());
}
BENCHMARK(BM_FromCharsFloat64);

void BM_StringToFloat64RandomBits(benchmark::State& state)
{
	ReadFloat64s(state, TextsOf<NUMBERS::RANDOM_BITS>());
}
BENCHMARK(BM_StringToFloat64RandomBits);

void BM_FromCharsFloat64RandomBits(benchmark::State& state)
{
	FromCharsFloat64s(state, TextsOf<NUMBERS::RANDOM_BITS>());
}
BENCHMARK(BM_FromCharsFloat64RandomBits);

void BM_StringToInt64(benchmark::State& state)
{
	const NumberTexts& numbers = TextsOf<NUMBERS::INTEGERS>();
	size_t i = 0;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(String::ToInt64(numbers.strings[i], 0)._value);
		i = (i + 1) & 4095;
	}
}
BENCHMARK(BM_StringToInt64);

// Parses text already widened to UTF-32, so its distance from BM_StringToInt64 is the cost of
// getting the characters out of a String.
void BM_ParseIntegerOnBlock(benchmark::State& state)
{
	const NumberTexts& numbers = TextsOf<NUMBERS::INTEGERS>();
	std::vector<std::u32string> blocks;
	// Widening char by char is enough, since number texts are ASCII.
	for (const std::string& t : numbers.texts)
		blocks.emplace_back(t.begin(), t.end());
	size_t i = 0;
	for (auto _ : state)
	{
		Int used = 0;
		// The cast needs Utf32Char to have the size and layout of char32_t. blocks is no longer
		// growing here, so the data pointers stay valid.
		const CharBlock block{reinterpret_cast<const Utf32Char*>(blocks[i].data()), Int(blocks[i].size())};
		benchmark::DoNotOptimize(stringConversionTable.ParseInteger(block, 10, false, true, used)._value);
		i = (i + 1) & 4095;
	}
}
BENCHMARK(BM_ParseIntegerOnBlock);

void BM_FromCharsInt64(benchmark::State& state)
{
	const NumberTexts& numbers = TextsOf<NUMBERS::INTEGERS>();
	size_t i = 0;
	for (auto _ : state)
	{
		Int value = 0;
		const std::string& t = numbers.texts[i];
		std::from_chars(t.data(), t.data() + t.size(), value);
		benchmark::DoNotOptimize(value);
		i = (i + 1) & 4095;
	}
}
BENCHMARK(BM_FromCharsInt64);

} // namespace

// BENCHMARK only registers, before main; the bodies that create Strings run later, between the
// kernel's start and its end.
int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
