// The "json" writer (and the "xml" writer, without a peer) against
// RapidJSON's PrettyWriter (tab-indented, the like-for-like text), its plain
// Writer (compact) and nlohmann-json's dump of a tree built beforehand, on
// three data sets: records, doubles and strings. Every writer writes to
// memory; ours makes a new writer per document. Our output is parsed back
// with nlohmann-json and compared with the source before the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tarvo/coreinterfacetypes.h"
#include "implementation/documents/dataformatslots.h"
#include "implementation/documents/dataserialize_impl.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/io/iomemoryfile.h"
#include "implementation/io/url_impl.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "startedkernel.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/factory.h"
#include "tarvo/parametrictype.h"
#include "tarvo/iohandler.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iomemory.h"
#include "tarvo/stringfrontends.h"

#ifdef TARVO_BENCH_HAVE_RAPIDJSON
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif
#ifdef TARVO_BENCH_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace tarvo::bench
{
namespace
{

// Compares the speed of the program's own document writers with other JSON writers on three
// in-memory data sets: records, doubles and strings. The set-up callback in main first describes
// the types, then fills the global data sets, and where nlohmann-json is present checks that each
// set survives a round trip. After that the data is only read, so each benchmark and the closing
// ratio table work on the same values. A number from 0 to 2 picks the set everywhere, through
// Sets, WriteRapid and Tree. Our writers reach the values through type descriptions and array
// adapters, the peers through plain loops over the same vectors.
struct Record
{
	Int32 _i;
	Int _l;
	Float64 _d;
	Bool _b;
	String* _s;
	// Holds the same characters as _s for the peers and the read-back check; DescribeRecord leaves
	// it out, so our writers never see it.
	std::string _text;
};

// The three data sets, each the one member "items" of its root.
struct Records
{
	// Must stay the first member, here and in the two structs below, because DescribeItems
	// describes "items" at offset 0.
	std::vector<Record> _items;
};
struct Doubles
{
	std::vector<Float64> _items;
};
struct Texts
{
	std::vector<String*> _items;
	// Runs parallel to _items: the same index holds the same text in both vectors.
	std::vector<std::string> _texts;
};

template <typename T>
struct VectorItems
{
	// The adapter's array pointer is the std::vector itself, not its first element, so T must be
	// exactly the vector's element type or the cast reads the wrong object.
	static std::vector<T>& Of(const ArrayAdapter* adapter) { return *static_cast<std::vector<T>*>(adapter->_array); }
	static Int GetCount(const ArrayAdapter* adapter) { return Int(Of(adapter).size()); }
	static void* GetElement(const ArrayAdapter* adapter, Int index) { return &Of(adapter)[size_t(index)]; }
	static ArrayAdapterTable MakeTable()
	{
		ArrayAdapterTable table{};
		table.GetCount = &GetCount;
		table.GetElement = &GetElement;
		return table;
	}
	// One table per element type with static lifetime, since DescribeItems hands out its address.
	static inline const ArrayAdapterTable table = MakeTable();
};

const DataType* Builtin(const char* id)
{
	return GetDataTypeById(Id(id))._type;
}

DataType recordType;
DataType recordsType;
DataType doublesType;
DataType textsType;

ErrorMarker DescribeRecord(const DataType*, DataSerializer* stream)
{
	// The order matches the keys in WriteRapid, so both writers emit i, l, d, b, s for each
	// record.
	const MemberDeclaration members[] = {
		{"i", Builtin("tarvo.Int32"), offsetof(Record, _i), nullptr, 0},
		{"l", Builtin("tarvo.Int64"), offsetof(Record, _l), nullptr, 0},
		{"d", Builtin("tarvo.Float64"), offsetof(Record, _d), nullptr, 0},
		{"b", Builtin("tarvo.Bool"), offsetof(Record, _b), nullptr, 0},
		{"s", GetStringDataType(), offsetof(Record, _s), nullptr, 0},
	};
	return DescribeMembers(stream, members);
}

template <typename T>
ErrorMarker DescribeItems(const DataType* element, DataSerializer* stream)
{
	// The element type and T must describe the same thing: the first tells how to read an element,
	// the second how far apart the elements lie.
	return DescribeMember(stream, {"items", element, 0, &VectorItems<T>::table, DESCRIBEFLAGS::ARRAY});
}

void DefineType(DataType& type, const char* id, Int size, ErrorMarker (*describe)(const DataType*, DataSerializer*))
{
	type._id = Id(id);
	type._size = size;
	// Fixed for all four types, whose strictest members are 8-byte numbers and pointers; a type
	// with stricter alignment would need its own value.
	type._alignment = 8;
	type._operations.DescribeIO = describe;
	type.InstallDefaultOperations();
}

void DefineTypes()
{
	DefineType(recordType, "bench.Record", sizeof(Record), &DescribeRecord);
	// The lambda captures nothing, so it converts to the plain function pointer DefineType takes;
	// the element type is therefore reached through the global recordType.
	DefineType(recordsType, "bench.Records", sizeof(Records), [](const DataType*, DataSerializer* s) { return DescribeItems<Record>(&recordType, s); });
	DefineType(doublesType, "bench.Doubles", sizeof(Doubles),
		[](const DataType*, DataSerializer* s) { return DescribeItems<Float64>(Builtin("tarvo.Float64"), s); });
	DefineType(textsType, "bench.Texts", sizeof(Texts), [](const DataType*, DataSerializer* s) { return DescribeItems<String*>(GetStringDataType(), s); });
}

String* MakeString(const std::string& text)
{
	String* made = nullptr;
	return AppendTextToString(made, text.c_str());
}

std::string AsciiText(std::mt19937_64& random, size_t length)
{
	std::string text;
	for (size_t i = 0; i < length; ++i)
		text += char('a' + random() % 26);
	return text;
}

Records records;
Doubles doubles;
Texts texts;

void BuildData()
{
	// The fixed seed makes each run of one build measure the same data. Adding, removing or
	// reordering a draw changes all values after it.
	std::mt19937_64 random(42);
	std::uniform_real_distribution<Float64> real(-1e6, 1e6);
	records._items.resize(100000);
	for (Record& record : records._items)
	{
		record._i = Int32(random());
		record._l = Int(random());
		record._d = real(random);
		record._b = random() % 2 != 0;
		record._text = AsciiText(random, 16);
		record._s = MakeString(record._text);
	}
	doubles._items.resize(1000000);
	// The factor spreads the magnitudes from 10^-20 to 10^19, so short and long exponents both
	// occur. A draw with remainder 7 gives 10^-13. The remainder is converted to the signed Int
	// before 20 is subtracted; unsigned arithmetic would wrap around for remainders below 20.
	for (Float64& value : doubles._items)
		value = real(random) * std::pow(10.0, Int(random() % 40) - 20);
	for (size_t i = 0; i < 200000; ++i)
	{
		std::string text = AsciiText(random, 32);
		// One text in ten departs from plain letters. Index 0 gets a quote and index 20 a
		// backslash, both of which JSON must escape, while index 1 gets a two-byte UTF-8
		// character.
		if (i % 20 == 0)
			text[5] = i % 40 == 0 ? '"' : '\\';
		else if (i % 20 == 1)
			text.replace(3, 2, "\xC3\xA9"); // still 31 characters of 32 bytes
		texts._texts.push_back(text);
		texts._items.push_back(MakeString(text));
	}
}

using WriterFactory = Factory<void*, const OutputStreamRef&>;

// One document of ours into a new memory file; its bytes when asked.
Int WriteOurs(ObjectDeclaration& format, const DataType* type, const void* value, std::string* bytes = nullptr)
{
	IoMemoryObject* memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	UrlObject* url = ioMemoryInterfaceTable.GetUrl(memory);
	const Result<void*> connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(FindSchemeHandler(URLSCHEME_MEMORY),
		ioHandlerInterfaceDeclaration, IoHandlerMethods::OPEN_CONNECTION, Result<void*>{PrivateGetNullReturnError(0), nullptr}, url);
	ReleaseUrlRef(url);
	OutputStreamRef stream(CallObjectFunction<IoConnectionMethods::OpenOutputStreamMethod>(connection._value, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::OPEN_OUTPUT_STREAM, Result<OutputStreamInterface*>{PrivateGetNullReturnError(0), nullptr}, OPENSTREAMFLAGS::NONE)
							   ._value);
	Result<void*> made{nullptr, nullptr};
	WriterFactory::Create(made, static_cast<const FactoryObject*>(format.GetObject()), stream);
	// Stays -1, the failure result, unless the writer was made and both writing and closing
	// returned no error.
	Int size = -1;
	if (made._value)
	{
		const ErrorMarker written = CallObjectFunction<WriteDocumentMethod, ErrorMarker>(made._value, dataSerializeWriterInterfaceDeclaration, 0,
			PrivateGetNullReturnError(0), Id("bench"), ConstDataPtr{type, value});
		// Runs even if writing failed. The size is taken only after the output is closed.
		const ErrorMarker closed = CallObjectFunction<DataFormatBaseWriterMethods::CloseOutputMethod, ErrorMarker>(made._value,
			dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::CLOSE_OUTPUT, PrivateGetNullReturnError(0));
		ReleaseObjectRef(made._value);
		if (!written && !closed)
			size = IoMemoryFileImpl::GetSize(memory);
	}
	if (bytes && size >= 0)
	{
		bytes->resize(size_t(size));
		// A non-null result is an error, so a failed read also turns the size into -1; the
		// contents of bytes then mean nothing.
		if (IoMemoryFileImpl::ReadExactly(memory, 0, bytes->data(), size))
			size = -1;
	}
	// The stream is let go first, then the connection, and the memory file last, after its size
	// and bytes have been read.
	stream = OutputStreamRef();
	ReleaseObjectRef(connection._value);
	ReleaseIoMemoryRef(memory);
	return size;
}

// Points at the global type and data without owning them; _items is the element count used for the
// items-per-second figure.
struct DataSet
{
	const char* _name;
	const DataType* _type;
	const void* _value;
	Int _items;
};

DataSet Sets(Int which)
{
	switch (which)
	{
	case 0:
		return {"records", &recordsType, &records, Int(records._items.size())};
	case 1:
		return {"doubles", &doublesType, &doubles, Int(doubles._items.size())};
	default:
		return {"strings", &textsType, &texts, Int(texts._items.size())};
	}
}

void Ours(benchmark::State& state, ObjectDeclaration& format)
{
	const DataSet set = Sets(state.range(0));
	state.SetLabel(set._name);
	Int bytes = 0;
	for (auto _ : state)
	{
		bytes = WriteOurs(format, set._type, set._value);
		if (bytes < 0)
			state.SkipWithError("the document was not written");
	}
	// The size of the last document stands for each iteration, as every pass writes the same data.
	state.SetItemsProcessed(state.iterations() * set._items);
	state.SetBytesProcessed(state.iterations() * bytes);
}

void OurJson(benchmark::State& state)
{
	Ours(state, jsonWriterFactory);
}

void OurXml(benchmark::State& state)
{
	Ours(state, xmlWriterFactory);
}

BENCHMARK(OurJson)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(OurXml)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef TARVO_BENCH_HAVE_RAPIDJSON
// Writes the same envelope that SameContent expects of our output, an identification and a content
// object holding the items, so that the byte counts compare like with like. Being a template, it
// serves both the pretty and the compact writer.
template <typename WRITER>
void WriteRapid(WRITER& writer, Int which)
{
	writer.StartObject();
	writer.Key("identification");
	writer.String("bench");
	writer.Key("content");
	writer.StartObject();
	writer.Key("items");
	writer.StartArray();
	if (which == 0)
		for (const Record& record : records._items)
		{
			writer.StartObject();
			writer.Key("i");
			writer.Int(record._i);
			writer.Key("l");
			writer.Int64(record._l);
			writer.Key("d");
			writer.Double(record._d);
			writer.Key("b");
			writer.Bool(record._b);
			writer.Key("s");
			writer.String(record._text.data(), rapidjson::SizeType(record._text.size()));
			writer.EndObject();
		}
	else if (which == 1)
		for (const Float64 value : doubles._items)
			writer.Double(value);
	else
		for (const std::string& text : texts._texts)
			writer.String(text.data(), rapidjson::SizeType(text.size()));
	writer.EndArray();
	writer.EndObject();
	writer.EndObject();
}

template <Bool PRETTY>
void Rapid(benchmark::State& state)
{
	const DataSet set = Sets(state.range(0));
	state.SetLabel(set._name);
	Int bytes = 0;
	for (auto _ : state)
	{
		// A new buffer per iteration keeps its growth inside the timing, as WriteOurs does with
		// its new memory file.
		rapidjson::StringBuffer buffer;
		if constexpr (PRETTY)
		{
			rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
			// One tab per level, the same indentation as dump(1, '\t') in the nlohmann-json runs.
			writer.SetIndent('\t', 1);
			WriteRapid(writer, state.range(0));
		}
		else
		{
			rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
			WriteRapid(writer, state.range(0));
		}
		bytes = Int(buffer.GetSize());
		benchmark::DoNotOptimize(buffer.GetString());
	}
	state.SetItemsProcessed(state.iterations() * set._items);
	state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK_TEMPLATE(Rapid, true)->Name("RapidJsonPretty")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Rapid, false)->Name("RapidJsonCompact")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

#ifdef TARVO_BENCH_HAVE_NLOHMANN
nlohmann::json Tree(Int which)
{
	nlohmann::json items = nlohmann::json::array();
	if (which == 0)
		for (const Record& record : records._items)
			items.push_back({{"i", record._i}, {"l", record._l}, {"d", record._d}, {"b", record._b}, {"s", record._text}});
	else if (which == 1)
		for (const Float64 value : doubles._items)
			items.push_back(value);
	else
		for (const std::string& text : texts._texts)
			items.push_back(text);
	// A braced list of pairs that start with a string becomes an object. The content therefore
	// needs its doubled braces: with a single pair it would be a two-element array instead of an
	// object with the key "items".
	return {{"identification", "bench"}, {"content", {{"items", std::move(items)}}}};
}

void Nlohmann(benchmark::State& state)
{
	const DataSet set = Sets(state.range(0));
	state.SetLabel(set._name);
	// Built outside the loop, so only the dump is timed and not the making of the tree.
	const nlohmann::json tree = Tree(state.range(0));
	Int bytes = 0;
	for (auto _ : state)
	{
		const std::string text = tree.dump(1, '\t');
		bytes = Int(text.size());
		benchmark::DoNotOptimize(text.data());
	}
	state.SetItemsProcessed(state.iterations() * set._items);
	state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(Nlohmann)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Our text parsed back (mark stripped) equals the source data.
Bool SameContent(Int which)
{
	const DataSet set = Sets(which);
	std::string bytes;
	// Covers both the -1 of a failed write and a text too short to hold the three-byte mark that
	// is cut off below.
	if (WriteOurs(jsonWriterFactory, set._type, set._value, &bytes) < 3)
		return false;
	// The last argument turns exceptions off, so malformed text gives a discarded value, which the
	// next test catches.
	const nlohmann::json read = nlohmann::json::parse(bytes.substr(3), nullptr, false);
	if (read.is_discarded() || read.value("identification", "") != "bench")
		return false;
	const nlohmann::json& items = read["content"]["items"];
	const nlohmann::json source = Tree(which)["content"]["items"];
	// Numbers are compared by value without tolerance, so each double must be written with enough
	// digits to read back exactly.
	return items == source;
}
#endif

// Seconds of the best of three runs.
Float64 Seconds(const std::function<void()>& run)
{
	// Larger than any real run, so the first measurement replaces it. Taking the minimum drops
	// runs slowed by other activity.
	Float64 best = 1e30;
	for (int i = 0; i < 3; ++i)
	{
		const auto start = std::chrono::steady_clock::now();
		run();
		best = std::min(best, std::chrono::duration<Float64>(std::chrono::steady_clock::now() - start).count());
	}
	return best;
}

void PrintRatios()
{
	// Each ratio is the peer's time divided by ours, so above 1 means ours is faster: 50 ms for
	// the peer against 100 ms for ours prints 0.50x.
	for (Int which = 0; which < 3; ++which)
	{
		const DataSet set = Sets(which);
		const Float64 ours = Seconds([&] { WriteOurs(jsonWriterFactory, set._type, set._value); });
		std::printf("%s: ours %.1f ms", set._name, ours * 1e3);
#ifdef TARVO_BENCH_HAVE_NLOHMANN
		const nlohmann::json tree = Tree(which);
		const Float64 dump = Seconds([&] { benchmark::DoNotOptimize(tree.dump(1, '\t').size()); });
		std::printf(", throughput %.2fx nlohmann-json dump (target >= 0.5)", dump / ours);
#endif
#ifdef TARVO_BENCH_HAVE_RAPIDJSON
		const Float64 pretty = Seconds([&] {
			rapidjson::StringBuffer buffer;
			rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
			writer.SetIndent('\t', 1);
			WriteRapid(writer, which);
			benchmark::DoNotOptimize(buffer.GetSize());
		});
		std::printf(", %.2fx RapidJSON PrettyWriter (target >= 0.2)", pretty / ours);
#endif
		std::printf("\n");
	}
}

} // namespace
} // namespace tarvo::bench

int main(int argc, char** argv)
{
	using namespace tarvo::bench;
	// Types and data must both be ready before SameContent, which writes each set with our JSON
	// writer. The first set that differs is named on stderr and the callback returns false;
	// without nlohmann-json the check is compiled out.
	return RunBenchmarksOnStartedKernel(argc, argv, [] {
		DefineTypes();
		BuildData();
#ifdef TARVO_BENCH_HAVE_NLOHMANN
		for (tarvo::Int which = 0; which < 3; ++which)
			if (!SameContent(which))
			{
				std::fprintf(stderr, "%s: our JSON does not read back as the source data\n", Sets(which)._name);
				return false;
			}
#endif
		return true;
	}, &PrintRatios);
}
