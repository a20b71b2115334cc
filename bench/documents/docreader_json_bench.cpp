// The "json" reader (and the "xml" reader, without a peer) reading 10,000
// records {id, name, value, tags} written by our writer, from a memory
// stream into the described structures, against RapidJSON's Document::Parse
// and nlohmann-json's parse, each followed by copying the values into the
// same structures. Every result is compared with the source before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tarvo/coreinterfacetypes.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/dataformatslots.h"
#include "implementation/documents/dataserialize_impl.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/io/iomemoryfile.h"
#include "implementation/io/url_impl.h"
#include "implementation/strings/xstring_impl.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "startedkernel.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/factory.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iohandler.h"
#include "tarvo/iomemory.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/stringrecord.h"

#ifdef TARVO_BENCH_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#endif
#ifdef TARVO_BENCH_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace tarvo::bench
{
namespace
{

// Writes one generated list of records as JSON and as XML into memory files and times how fast
// each is read back into the same structures. Prepare defines the types, fills source, writes both
// documents and checks each reader against source; the benchmarks then only read. Our readers open
// a stream on the memory file, while the peer parsers get the copied text. Finish prints the
// ratios and releases what Write opened.
constexpr Int RECORDS = 10000;

// Owns one counted reference to its name. DescribeItem addresses these fields by offset and type,
// so a change here needs the matching change there.
struct Item
{
	Int32 _id = 0;
	String* _name = nullptr;
	Float64 _value = 0;
	std::vector<Int32> _tags;

	Item() = default;
	// Shares the string and adds a reference. The declared copy operations and destructor leave
	// the struct without a move constructor, so a growing vector copies its items through here.
	Item(const Item& other) : _id(other._id), _name(other._name), _value(other._value), _tags(other._tags)
	{
		if (_name)
			AddReference(_name);
	}
	Item& operator=(const Item& other)
	{
		// The new name gains its reference before the old one is released, so assigning an item to
		// itself cannot drop the last reference.
		if (other._name)
			AddReference(other._name);
		if (_name)
			ReleaseStringRef(_name);
		_id = other._id;
		_name = other._name;
		_value = other._value;
		_tags = other._tags;
		return *this;
	}
	~Item()
	{
		if (_name)
			ReleaseStringRef(_name);
	}
};

struct Items
{
	std::vector<Item> _items;
};

// Lets the serialiser work on a std::vector through function pointers. T must be the element type
// of the vector behind _array, because the cast in Of checks nothing.
template <typename T>
struct VectorItems
{
	static std::vector<T>& Of(const ArrayAdapter* adapter) { return *static_cast<std::vector<T>*>(adapter->_array); }
	static Int GetCount(const ArrayAdapter* adapter) { return Int(Of(adapter).size()); }
	// The address holds only until Resize or Flush changes the vector.
	static void* GetElement(const ArrayAdapter* adapter, Int index) { return &Of(adapter)[size_t(index)]; }
	// Clearing runs the element destructors, so items let go of their names here.
	static void* Flush(const ArrayAdapter* adapter)
	{
		Of(adapter).clear();
		return nullptr;
	}
	// Added elements are value-initialised, so a new Item starts with a null name and no tags. The
	// flags are ignored, and a lack of memory shows as an exception, not as false.
	static Bool Resize(const ArrayAdapter* adapter, Int count, RESIZEFLAGS)
	{
		Of(adapter).resize(size_t(count));
		return true;
	}
	static ArrayAdapterTable MakeTable()
	{
		// Starts from all null, so the slots not set below stay empty.
		ArrayAdapterTable table{};
		table.GetCount = &GetCount;
		table.GetElement = &GetElement;
		table.Flush = &Flush;
		table.Resize = &Resize;
		return table;
	}
	static inline const ArrayAdapterTable table = MakeTable();
};

const DataType* Builtin(const char* id)
{
	return GetDataTypeById(Id(id))._type;
}

DataType itemType;
DataType itemsType;

// One description serves the writer and the reader in both formats. The names given here are also
// the keys that ReadRapid and ReadNlohmann look up, so they have to change together.
ErrorMarker DescribeItem(const DataType*, DataSerializer* stream)
{
	// For tags the declared type is that of one element, Int32; the ARRAY flag and the adapter
	// table say that the field at this offset is a vector of them.
	const MemberDeclaration members[] = {
		{"id", Builtin("tarvo.Int32"), offsetof(Item, _id), nullptr, 0},
		{"name", GetStringDataType(), offsetof(Item, _name), nullptr, 0},
		{"value", Builtin("tarvo.Float64"), offsetof(Item, _value), nullptr, 0},
		{"tags", Builtin("tarvo.Int32"), offsetof(Item, _tags), &VectorItems<Int32>::table, DESCRIBEFLAGS::ARRAY},
	};
	return DescribeMembers(stream, members);
}

void DefineTypes()
{
	itemType._id = Id("bench.Item");
	itemType._size = sizeof(Item);
	itemType._alignment = 8;
	itemType._operations.DescribeIO = &DescribeItem;
	// Called after size, alignment and DescribeIO are in place, an order both types follow.
	itemType.InstallDefaultOperations();
	itemsType._id = Id("bench.Items");
	itemsType._size = sizeof(Items);
	itemsType._alignment = 8;
	// Captures nothing, so it converts to a plain function pointer; itemType is reachable because
	// it is a global. The offset 0 is that of _items, the only field of Items.
	itemsType._operations.DescribeIO = [](const DataType*, DataSerializer* stream) {
		return DescribeMember(stream, {"items", &itemType, 0, &VectorItems<Item>::table, DESCRIBEFLAGS::ARRAY});
	};
	itemsType.InstallDefaultOperations();
}

// The caller receives one reference, which the readers and BuildData pass on to Item::_name. Null
// means that the string could not be made or filled.
String* MakeString(const char* text, size_t length)
{
	String* made = CreateString(TARVO_SOURCE_LOCATION);
	if (!made)
		return nullptr;
	// Taken before the text is set, so the failure path below has a reference to release.
	AddReference(made);
	if (SetStringUtf8Chars(made, text, Int(length)))
	{
		ReleaseStringRef(made);
		return nullptr;
	}
	return made;
}

// A null string gives empty text. Each character is cast to one char, which is exact for ASCII,
// and the names from BuildData are all lowercase letters.
std::string Utf8(const String* text)
{
	std::string bytes;
	for (Int i = 0; text && i < xstring::GetCount(text); ++i)
		bytes += char(xstring::CharAt(text, i));
	return bytes;
}

Items source;

void BuildData()
{
	// The fixed seed repeats the same engine output on each run, so timings of different runs read
	// the same kind of document.
	std::mt19937_64 random(42);
	std::uniform_real_distribution<Float64> real(-1e6, 1e6);
	source._items.resize(size_t(RECORDS));
	for (Item& item : source._items)
	{
		// Keeps the low 32 bits of a 64-bit number, so about half the ids are negative.
		item._id = Int32(random());
		std::string name;
		for (int i = 0; i < 12; ++i)
			name += char('a' + random() % 26);
		item._name = MakeString(name.data(), name.size());
		item._value = real(random);
		// Appends, so BuildData must run only once, or the items would collect more than four
		// tags.
		for (int i = 0; i < 4; ++i)
			item._tags.push_back(Int32(random() % 100000));
	}
}

// Stops at the first difference. Numbers are compared exactly, so the Float64 values must survive
// the trip through text without rounding, and names are compared by content because each reader
// makes its own strings.
Bool Same(const Items& read)
{
	if (read._items.size() != source._items.size())
		return false;
	for (size_t i = 0; i < read._items.size(); ++i)
	{
		const Item& a = read._items[i];
		const Item& b = source._items[i];
		if (a._id != b._id || a._value != b._value || a._tags != b._tags || Utf8(a._name) != Utf8(b._name))
			return false;
	}
	return true;
}

using WriterFactory = Factory<void*, const OutputStreamRef&>;
using ReaderFactory = Factory<void*, const InputStreamRef&>;

// A memory file and its connection; the document is written once into it.
struct MemoryDocument
{
	// The memory file and connection stay open from Write to Finish. The text is a copy of the
	// file's bytes for the peers and for the byte counts.
	IoMemoryObject* _memory = nullptr;
	void* _connection = nullptr;
	std::string _text;
};

MemoryDocument jsonDocument;
MemoryDocument xmlDocument;

Bool Write(MemoryDocument& document, ObjectDeclaration& format)
{
	document._memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	UrlObject* url = ioMemoryInterfaceTable.GetUrl(document._memory);
	const Result<void*> connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(FindSchemeHandler(URLSCHEME_MEMORY),
		ioHandlerInterfaceDeclaration, IoHandlerMethods::OPEN_CONNECTION, Result<void*>{PrivateGetNullReturnError(0), nullptr}, url);
	// The address was needed only to open the connection, so its reference goes back at once.
	ReleaseUrlRef(url);
	document._connection = connection._value;
	OutputStreamRef stream(CallObjectFunction<IoConnectionMethods::OpenOutputStreamMethod>(connection._value, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::OPEN_OUTPUT_STREAM, Result<OutputStreamInterface*>{PrivateGetNullReturnError(0), nullptr}, OPENSTREAMFLAGS::NONE)
							   ._value);
	Result<void*> made{nullptr, nullptr};
	// The factory in format decides between JSON and XML; the remaining steps are the same for
	// both.
	WriterFactory::Create(made, static_cast<const FactoryObject*>(format.GetObject()), stream);
	if (!made._value)
		return false;
	const ErrorMarker written = CallObjectFunction<WriteDocumentMethod, ErrorMarker>(made._value, dataSerializeWriterInterfaceDeclaration, 0,
		PrivateGetNullReturnError(0), Id("bench"), ConstDataPtr{&itemsType, &source});
	// Closing is tried even after a failed write, and the writer is released before either error
	// is looked at, so both outcomes take the same cleanup.
	const ErrorMarker closed = CallObjectFunction<DataFormatBaseWriterMethods::CloseOutputMethod, ErrorMarker>(made._value,
		dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::CLOSE_OUTPUT, PrivateGetNullReturnError(0));
	ReleaseObjectRef(made._value);
	if (written || closed)
		return false;
	// Asked only after the output is closed, so the size covers everything the writer put out.
	const Int size = IoMemoryFileImpl::GetSize(document._memory);
	document._text.resize(size_t(size));
	return !IoMemoryFileImpl::ReadExactly(document._memory, 0, document._text.data(), size);
}

// One document read by our reader from a new input stream on the memory file.
Bool ReadOurs(const MemoryDocument& document, ObjectDeclaration& format, Items& read)
{
	// A new stream on each call starts again at the beginning of the document, which lets one
	// memory file serve all passes.
	InputStreamRef stream(CallObjectFunction<IoConnectionMethods::OpenInputStreamMethod>(document._connection, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::OPEN_INPUT_STREAM, Result<InputStreamInterface*>{PrivateGetNullReturnError(0), nullptr}, OPENSTREAMFLAGS::NONE)
							  ._value);
	Result<void*> made{nullptr, nullptr};
	ReaderFactory::Create(made, static_cast<const FactoryObject*>(format.GetObject()), stream);
	if (!made._value)
		return false;
	const ErrorMarker error = CallObjectFunction<ReadDocumentMethod, ErrorMarker>(made._value, dataSerializeReaderInterfaceDeclaration, 0,
		PrivateGetNullReturnError(0), Id("bench"), DataPtr{&itemsType, &read});
	const ErrorMarker closed = CallObjectFunction<DataFormatBaseReaderMethods::CloseInputMethod, ErrorMarker>(made._value,
		dataFormatBaseReaderInterfaceDeclaration, DataFormatBaseReaderMethods::CLOSE_INPUT, PrivateGetNullReturnError(0));
	// Comes before the result is returned, so a failed read releases its reader too.
	ReleaseObjectRef(made._value);
	return !error && !closed;
}

void Ours(benchmark::State& state, const MemoryDocument& document, ObjectDeclaration& format)
{
	for (auto _ : state)
	{
		// Lives for one pass only, so each read begins with an empty list and the time includes
		// freeing 10000 items. The peers do the same.
		Items read;
		if (!ReadOurs(document, format, read))
			state.SkipWithError("the document was not read");
		benchmark::DoNotOptimize(read._items.data());
	}
	state.SetItemsProcessed(state.iterations() * RECORDS);
	state.SetBytesProcessed(state.iterations() * Int(document._text.size()));
}

void OurJson(benchmark::State& state)
{
	Ours(state, jsonDocument, jsonReaderFactory);
}

void OurXml(benchmark::State& state)
{
	Ours(state, xmlDocument, xmlReaderFactory);
}

BENCHMARK(OurJson)->Unit(benchmark::kMillisecond);
BENCHMARK(OurXml)->Unit(benchmark::kMillisecond);

// The text after the writer's byte order mark.
std::string JsonText()
{
	// The UTF-8 mark takes three bytes, and the peers get the text from the first one after it.
	// Call this only once Write has filled the text, since substr throws if the text is shorter
	// than three bytes.
	return jsonDocument._text.substr(3);
}

#ifdef TARVO_BENCH_HAVE_RAPIDJSON
Bool ReadRapid(const std::string& text, Items& read)
{
	rapidjson::Document document;
	// The default number parsing of RapidJSON may be off in the last digits, which the exact
	// comparison in Same would reject.
	document.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
	if (document.HasParseError())
		return false;
	const auto& items = document["content"]["items"];
	// Sized once before the loop, so no item is copied by growth and the reference taken in each
	// turn stays valid.
	read._items.resize(items.Size());
	for (rapidjson::SizeType i = 0; i < items.Size(); ++i)
	{
		const auto& from = items[i];
		Item& to = read._items[i];
		to._id = from["id"].GetInt();
		// Takes over the reference from MakeString without releasing an older name, so read must
		// arrive empty. The tags are appended and need the same.
		to._name = MakeString(from["name"].GetString(), from["name"].GetStringLength());
		to._value = from["value"].GetDouble();
		for (const auto& tag : from["tags"].GetArray())
			to._tags.push_back(tag.GetInt());
	}
	return true;
}

void Rapid(benchmark::State& state)
{
	// Made before the loop, so cutting off the byte order mark is not timed.
	const std::string text = JsonText();
	for (auto _ : state)
	{
		Items read;
		if (!ReadRapid(text, read))
			state.SkipWithError("the document was not read");
		benchmark::DoNotOptimize(read._items.data());
	}
	state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(Rapid)->Unit(benchmark::kMillisecond);
#endif

#ifdef TARVO_BENCH_HAVE_NLOHMANN
Bool ReadNlohmann(const std::string& text, Items& read)
{
	// The last argument turns exceptions off: bad text gives a discarded value, which the next
	// line tests.
	const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
	if (document.is_discarded())
		return false;
	const nlohmann::json& items = document["content"]["items"];
	read._items.resize(items.size());
	for (size_t i = 0; i < items.size(); ++i)
	{
		const nlohmann::json& from = items[i];
		Item& to = read._items[i];
		to._id = from["id"].get<Int32>();
		// Refers to the string inside the document, so the only copy made is the one in
		// MakeString.
		const std::string& name = from["name"].get_ref<const std::string&>();
		to._name = MakeString(name.data(), name.size());
		to._value = from["value"].get<Float64>();
		for (const nlohmann::json& tag : from["tags"])
			to._tags.push_back(tag.get<Int32>());
	}
	return true;
}

void Nlohmann(benchmark::State& state)
{
	const std::string text = JsonText();
	for (auto _ : state)
	{
		Items read;
		if (!ReadNlohmann(text, read))
			state.SkipWithError("the document was not read");
		benchmark::DoNotOptimize(read._items.data());
	}
	state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(Nlohmann)->Unit(benchmark::kMillisecond);
#endif

// Seconds of the best of three runs.
Float64 Seconds(const std::function<void()>& run)
{
	// Larger than any real run, so the first measurement replaces it. Runs of 52, 47 and 49 ms
	// give 47 ms.
	Float64 best = 1e30;
	for (int i = 0; i < 3; ++i)
	{
		// A steady clock does not jump when the system time is set.
		const auto start = std::chrono::steady_clock::now();
		run();
		best = std::min(best, std::chrono::duration<Float64>(std::chrono::steady_clock::now() - start).count());
	}
	return best;
}

void PrintRatios()
{
	// The items are declared inside the timed function, so their release counts here just as in
	// the benchmarks.
	const Float64 ours = Seconds([] {
		Items read;
		ReadOurs(jsonDocument, jsonReaderFactory, read);
	});
	const Float64 xml = Seconds([] {
		Items read;
		ReadOurs(xmlDocument, xmlReaderFactory, read);
	});
	std::printf("records (%zu bytes): json reader %.1f ms, xml reader %.1f ms", jsonDocument._text.size(), ours * 1e3, xml * 1e3);
	const std::string text = JsonText();
#ifdef TARVO_BENCH_HAVE_NLOHMANN
	const Float64 nlohmann = Seconds([&] {
		Items read;
		ReadNlohmann(text, read);
	});
	// Our time divided by theirs: 30 ms against 10 ms prints 3.00x, and a value below 1 means that
	// our reader is faster.
	std::printf(", %.2fx the time of nlohmann-json (target <= 4)", ours / nlohmann);
#endif
#ifdef TARVO_BENCH_HAVE_RAPIDJSON
	const Float64 rapid = Seconds([&] {
		Items read;
		ReadRapid(text, read);
	});
	std::printf(", %.2fx the time of RapidJSON (ceiling)", ours / rapid);
#endif
	// Ends the line that the parts above build up, whichever peers are compiled in.
	std::printf("\n");
}

Bool Prepare()
{
	// Types and data come before the first Write, which hands both to the writer.
	DefineTypes();
	BuildData();
	if (!Write(jsonDocument, jsonWriterFactory) || !Write(xmlDocument, xmlWriterFactory))
	{
		std::fprintf(stderr, "the documents were not written\n");
		return false;
	}
	Items ours;
	Items xml;
	// Reading without an error is not enough: Same must also find every record equal to source, so
	// a fast but wrong reader stops here and is not timed.
	if (!ReadOurs(jsonDocument, jsonReaderFactory, ours) || !Same(ours) || !ReadOurs(xmlDocument, xmlReaderFactory, xml) || !Same(xml))
	{
		std::fprintf(stderr, "our readers do not read the source data back\n");
		return false;
	}
#ifdef TARVO_BENCH_HAVE_RAPIDJSON
	Items rapid;
	if (!ReadRapid(JsonText(), rapid) || !Same(rapid))
	{
		std::fprintf(stderr, "RapidJSON does not read the source data back\n");
		return false;
	}
#endif
#ifdef TARVO_BENCH_HAVE_NLOHMANN
	Items nlohmann;
	if (!ReadNlohmann(JsonText(), nlohmann) || !Same(nlohmann))
	{
		std::fprintf(stderr, "nlohmann-json does not read the source data back\n");
		return false;
	}
#endif
	return true;
}

void Finish()
{
	// Must come first, since it still reads from both connections released below.
	PrintRatios();
	// The names are released now, and not by the destructor of the global, which would run only
	// after main has returned.
	source._items.clear();
	for (MemoryDocument* document : {&jsonDocument, &xmlDocument})
	{
		// Either pointer is null if Write did not get that far. The connection is let go before
		// the memory file it was opened on.
		if (document->_connection)
			ReleaseObjectRef(document->_connection);
		if (document->_memory)
			ReleaseIoMemoryRef(document->_memory);
	}
}

} // namespace
} // namespace tarvo::bench

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv, &tarvo::bench::Prepare, &tarvo::bench::Finish);
}
