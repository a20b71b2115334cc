// Id equality and hash code against std::string_view, and interning hits.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/id.h"

namespace
{

using tarvo::Id;

const std::vector<std::string>& DottedIds()
{
	// Built once, on the first call, and shared by Corpus and SameLengthPairs, so all benchmarks
	// here work on the same 26 texts.
	static const std::vector<std::string> ids = [] {
		std::vector<std::string> v{"tarvo.System#1", "tarvo.Object#1", "tarvo.StringInterface#1", "tarvo.CStringInterface#1",
			"tarvo.WeakRefServices#1", "tarvo.DataTypes:tarvo.Int64", "net.tarvo.core.framework", "tarvo.ThreadServices#1",
			"tarvo.ParametricTypes:Const", "tarvo.OutOfMemoryErrorObject", "tarvo.IllegalArgumentErrorObject", "file", "handler",
			"tarvo.ExecutionClasses"};
		// Synthetic ids from 5 to 60 bytes.
		for (size_t length = 5; length <= 60; length += 5)
			v.push_back("net.tarvo." + std::string(length > 10 ? length - 10 : 0, 'x') + std::string(length > 10 ? 0 : length, 'y'));
		return v;
	}();
	return ids;
}

// Two copies of every text at different addresses.
struct Corpus
{
	// Filled completely before the constructor body takes any c_str(), and not resized later, so
	// the pointers handed to the ids stay valid. Being declared first, the texts are also
	// destroyed after the ids.
	std::vector<std::string> textsA;
	std::vector<std::string> textsB;
	std::vector<Id> idsA;
	std::vector<Id> idsB;

	Corpus() : textsA(DottedIds()), textsB(DottedIds())
	{
		for (size_t i = 0; i < textsA.size(); ++i)
		{
			idsA.emplace_back(textsA[i].c_str());
			idsB.emplace_back(textsB[i].c_str());
		}
	}
};

const Corpus& GetCorpus()
{
	// The function-local static is built on the first call, which the benchmarks make ahead of
	// their timed loops, so building the ids is not measured.
	static const Corpus corpus;
	return corpus;
}

// One iteration hashes the whole list, so the reported time covers 26 ids, not one. Whatever the
// Id constructor computes in advance is outside this time, while std::hash in BM_StringViewHash
// reads the characters again on each call.
void BM_IdHashCode(benchmark::State& state)
{
	const auto& c = GetCorpus();
	for (auto _ : state)
		for (const Id& id : c.idsA)
			benchmark::DoNotOptimize(id.GetHashCode());
}
BENCHMARK(BM_IdHashCode);

void BM_StringViewHash(benchmark::State& state)
{
	const auto& c = GetCorpus();
	std::hash<std::string_view> hash;
	for (auto _ : state)
		for (const std::string& s : c.textsA)
			benchmark::DoNotOptimize(hash(std::string_view(s)));
}
BENCHMARK(BM_StringViewHash);

void BM_IdEqualSameText(benchmark::State& state)
{
	const auto& c = GetCorpus();
	for (auto _ : state)
		for (size_t i = 0; i < c.idsA.size(); ++i)
			benchmark::DoNotOptimize(c.idsA[i] == c.idsB[i]);
}
BENCHMARK(BM_IdEqualSameText);

// The lengths match and the addresses differ, so each comparison has to read the text to its last
// byte before it can answer true.
void BM_StringViewEqualSameText(benchmark::State& state)
{
	const auto& c = GetCorpus();
	for (auto _ : state)
		for (size_t i = 0; i < c.textsA.size(); ++i)
			benchmark::DoNotOptimize(std::string_view(c.textsA[i]) == std::string_view(c.textsB[i]));
}
BENCHMARK(BM_StringViewEqualSameText);

// Different ids of equal length: the precomputed words differ.
struct SameLengthPairs
{
	std::vector<std::string> a;
	std::vector<std::string> b;
	std::vector<Id> idA;
	std::vector<Id> idB;

	SameLengthPairs()
	{
		for (const std::string& s : DottedIds())
		{
			std::string other = s;
			// Changes only the last byte, so "file" becomes "filz"; a text that already ends in
			// 'z' gets 'y', or the pair would be equal. The string_view comparison thus finds
			// equal lengths and a difference only at the very end. back() needs a text that is not
			// empty.
			other.back() = other.back() == 'z' ? 'y' : 'z';
			a.push_back(s);
			b.push_back(other);
		}
		// A separate loop, because push_back can reallocate a and b, which moves the characters of
		// short strings and would leave c_str() pointers taken earlier dangling.
		for (size_t i = 0; i < a.size(); ++i)
		{
			idA.emplace_back(a[i].c_str());
			idB.emplace_back(b[i].c_str());
		}
	}
};

const SameLengthPairs& GetPairs()
{
	static const SameLengthPairs pairs;
	return pairs;
}

void BM_IdEqualDifferentSameLength(benchmark::State& state)
{
	const auto& p = GetPairs();
	for (auto _ : state)
		for (size_t i = 0; i < p.idA.size(); ++i)
			benchmark::DoNotOptimize(p.idA[i] == p.idB[i]);
}
BENCHMARK(BM_IdEqualDifferentSameLength);

void BM_StringViewEqualDifferentSameLength(benchmark::State& state)
{
	const auto& p = GetPairs();
	for (auto _ : state)
		for (size_t i = 0; i < p.a.size(); ++i)
			benchmark::DoNotOptimize(std::string_view(p.a[i]) == std::string_view(p.b[i]));
}
BENCHMARK(BM_StringViewEqualDifferentSameLength);

void BM_InternIdTripleHit(benchmark::State& state)
{
	// Interns the id before timing starts, so the loop measures only lookups of an existing entry.
	// With several threads each one runs this line, and the timed loops start together after it.
	tarvo::InternIdTriple("tarvo.DataTypes", ":", "tarvo.Int64");
	for (auto _ : state)
		benchmark::DoNotOptimize(&tarvo::InternIdTriple("tarvo.DataTypes", ":", "tarvo.Int64"));
}
BENCHMARK(BM_InternIdTripleHit)->Threads(1)->Threads(4)->Threads(16);

} // namespace
