/*
 * Drives the Url functions through urlInterfaceTable, mostly with tables of rows: a row makes its
 * Urls from text, calls one operation, then checks the error kind, the message in lastMessage and
 * the resulting text. The Urls and strings carry references, which the tests drop by hand at the
 * end of each row. Some state outlives a single call, namely the last message, the failing
 * allocator, the default dictionary, the number conversions and the recorded elements. It
 * therefore has to be reset or restored around the calls that use it.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "datatypes/recordingserializer.h"
#include "implementation/datatypes/dataregistration.h"
#include "io/urlfixture.h"
#include "tarvo/data.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/urlref.h"

namespace tarvo
{
namespace
{

class UrlOperationsTest : public testing::UrlFixture
{
};

TEST_F(UrlOperationsTest, NamesAndSuffixesAreReplaced)
{
	struct Case
	{
		const char* path;
		// Points to the slot in the interface table, not to the function, so the function is
		// fetched from the table at the moment the row runs.
		ErrorMarker (*const* operation)(UrlObject*, const String*);
		const char* argument;
		const char* result;
		const char* error;
		const char* message;
	};
	const auto setName = &urlInterfaceTable.SetName;
	const auto setSuffix = &urlInterfaceTable.SetSuffix;
	// A suffix replaces only what follows the last dot, so a.tar.gz with txt becomes a.tar.txt,
	// and a name without a dot gains one. The message for the suffix x/y speaks of a.x/y: the
	// whole new name is put together first and then meets the same slash check as in SetName.
	// Refused rows expect the old path.
	const Case cases[] = {{"file:///a/b", setName, "n", "a/n", "none", ""}, {"relative:///b", setName, "n", "n", "none", ""},
		{"file:///a/b", setName, "x/y", "a/b", "IllegalArgument",
			"Illegal argument: Condition !name.FindLast('/', nullptr) not fulfilled. Name x/y contains forward slash."},
		{"file:///d/a.tar.gz", setSuffix, "txt", "d/a.tar.txt", "none", ""}, {"file:///d/a", setSuffix, "txt", "d/a.txt", "none", ""},
		{"file://", setSuffix, "txt", "", "IllegalArgument", "The name is empty."},
		{"file:///d/a", setSuffix, "x/y", "d/a", "IllegalArgument",
			"Illegal argument: Condition !name.FindLast('/', nullptr) not fulfilled. Name a.x/y contains forward slash."}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.path) + " " + c.argument);
		UrlObject* url = MakeUrl(c.path);
		String* argument = Text(c.argument);
		// Successful rows expect an empty message, so text left by an earlier failing row must go
		// first.
		lastMessage.clear();
		EXPECT_EQ(KindOf((*c.operation)(url, argument)), c.error);
		EXPECT_EQ(lastMessage, c.message);
		EXPECT_EQ(PathOf(url), c.result);
		Release(argument);
		ReleaseUrl(url);
	}
}

TEST_F(UrlOperationsTest, ARenameThatRunsOutOfMemoryKeepsThePath)
{
	// Each allocation of the rename fails in turn until one succeeds whole.
	for (Int successes = 0;; ++successes)
	{
		SCOPED_TRACE(successes);
		UrlObject* url = MakeUrl("file:///a/b");
		String* name = Text("n");
		_allocator.FailAllocationsAfter(successes);
		const ErrorMarker error = urlInterfaceTable.SetName(url, name);
		// Must come before the path is read and the objects are released, so that only the rename
		// itself runs under the failing allocator.
		_allocator.StopFailing();
		const std::string path = PathOf(url);
		Release(name);
		ReleaseUrl(url);
		if (!error)
		{
			EXPECT_EQ(path, "a/n");
			// Success with no allocation allowed would mean that the rename never allocates, and
			// the loop would then have tested no failure at all.
			EXPECT_GT(successes, 0);
			break;
		}
		EXPECT_EQ(KindOf(error), "OutOfMemory");
		EXPECT_EQ(path, "a/b");
		// Bounds the loop, which otherwise ends only on success. The name and the Url are already
		// released here, so leaving the test early loses neither.
		ASSERT_LT(successes, 20);
	}
}

TEST_F(UrlOperationsTest, TheSuffixFollowsTheLastDotOfTheName)
{
	// A leading dot counts like any other, so .profile has the suffix profile. A dot in a
	// directory does not: d.x/a has no suffix, and neither has an empty path.
	const std::pair<const char*, const char*> cases[] = {
		{"file:///d/a.b.c", "c"}, {"file:///d/.profile", "profile"}, {"file:///d.x/a", ""}, {"file://", ""}};
	for (const auto& [text, suffix] : cases)
	{
		UrlObject* url = MakeUrl(text);
		EXPECT_EQ(Take(urlInterfaceTable.GetSuffix(url)), suffix) << text;
		ReleaseUrl(url);
	}
}

TEST_F(UrlOperationsTest, ComparisonOrdersSchemesThenPathsThenAuthorities)
{
	struct Case
	{
		const char* a;
		const char* b;
		Int32 mode;
		Int32 result;
	};
	const Case cases[] = {{"file:///a", "file:///A", 1, 1}, {"file:///a", "file:///A", 4, 0}, {"file:///a", "file:///A", 0, 0},
		{"file:///a", "file:///b", 1, -1}, {"file:///a", "file:///b", 2, -1}, {"file:///a", "relative:///a", 1, -1},
		{"x://h/a", "x://g/a", 0, 1}, {"x://h/a", "x://h/b", 0, 0}, {"x://h/a", "x:///a", 1, -1}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.a) + " vs " + c.b + " mode " + std::to_string(c.mode));
		UrlObject* a = MakeUrl(c.a);
		UrlObject* b = MakeUrl(c.b);
		EXPECT_EQ(urlInterfaceTable.Compare(a, b, c.mode), c.result);
		// Swapping the operands must flip the sign, otherwise an ordering built on Compare would
		// contradict itself.
		EXPECT_EQ(urlInterfaceTable.Compare(b, a, c.mode), -c.result);
		ReleaseUrl(a);
		ReleaseUrl(b);
	}
	UrlObject* withScheme = MakeUrl("file:///a");
	UrlObject* withoutScheme = nullptr;
	// Starting from a null pointer, this makes a fresh record whose scheme is never set. Such a
	// Url sorts after one that has a scheme.
	MakeUrlWritable(&withoutScheme, true);
	EXPECT_EQ(urlInterfaceTable.Compare(withoutScheme, withScheme, 1), 1);
	EXPECT_EQ(urlInterfaceTable.Compare(withScheme, withoutScheme, 1), -1);
	EXPECT_EQ(urlInterfaceTable.Compare(withoutScheme, nullptr, 1), 0) << "a missing operand is the empty Url";
	ReleaseUrl(withoutScheme);
	ReleaseUrl(withScheme);
}

TEST_F(UrlOperationsTest, RelativeUrlsAreTakenFromABaseAndAppended)
{
	struct Case
	{
		const char* url;
		const char* base;
		const char* result;
		const char* error;
		const char* message;
	};
	// Scheme and authority must match, and the base path must be a leading part of the path.
	// Taking /a from /a/b/c leaves b/c under the scheme relative, with the authority dropped. A
	// base with an empty path removes nothing, so a/b comes back whole.
	const Case cases[] = {{"file:///a/b/c", "file:///a", "relative:///b/c", "none", ""},
		{"file:///a/b/c", "file:///x", "<null>", "IllegalState", "baseUrl not part of path"},
		{"file:///a/b/c", "relative:///a", "<null>", "IllegalState", "scheme mismatch"},
		{"x://h/a/b", "x://g/a", "<null>", "IllegalState", "authority mismatch"},
		{"x://h/a/b", "x://h/a", "relative:///b", "none", ""}, {"file:///a/b", "file://", "relative:///a/b", "none", ""},
		// The base must end at a separator of the path.
		{"file:///ab/c", "file:///a", "<null>", "IllegalState", "baseUrl not part of path"},
		{"file:///abc", "file:///ab", "<null>", "IllegalState", "baseUrl not part of path"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.url) + " to " + c.base);
		UrlObject* url = MakeUrl(c.url);
		UrlObject* base = MakeUrl(c.base);
		lastMessage.clear();
		const Result<UrlObject*> relative = urlInterfaceTable.GetRelativeUrl(url, base);
		EXPECT_EQ(KindOf(relative._error), c.error);
		EXPECT_EQ(lastMessage, c.message);
		EXPECT_EQ(relative._value ? TextOf(relative._value) : "<null>", c.result);
		// In the failing rows the value is null, so this release relies on null being accepted.
		ReleaseUrl(relative._value);
		ReleaseUrl(base);
		ReleaseUrl(url);
	}
	// Equal Urls are an error and do not give an empty relative Url, so a caller that may pass the
	// same Url twice has to handle that case.
	UrlObject* same = MakeUrl("file:///a");
	const Result<UrlObject*> itself = urlInterfaceTable.GetRelativeUrl(same, same);
	EXPECT_NE(itself._error, nullptr) << "nothing is left to remove";
	EXPECT_EQ(itself._value, nullptr);
	ReleaseUrl(same);

	struct AppendCase
	{
		const char* url;
		const char* relative;
		const char* result;
		const char* error;
	};
	// The scheme of the target decides what a backslash means: c\d becomes two names under memory
	// but stays as written under file. A trailing slash is dropped. Only a Url with the scheme
	// relative can be appended; the refused row leaves the target as it was.
	const AppendCase appends[] = {{"memory:///a", "relative:///c\\d", "memory:///a/c/d", "none"},
		{"file:///a", "relative:///c\\d", "file:///a/c\\d", "none"}, {"file:///a", "relative:///c/", "file:///a/c", "none"},
		{"file:///a", "file:///c", "file:///a", "IllegalArgument"}, {"x://h", "relative:///c", "x://h/c", "none"}};
	for (const AppendCase& c : appends)
	{
		SCOPED_TRACE(std::string(c.url) + " + " + c.relative);
		UrlObject* url = MakeUrl(c.url);
		UrlObject* relative = MakeUrl(c.relative);
		EXPECT_EQ(KindOf(urlInterfaceTable.AppendRelativeUrl(url, relative)), c.error);
		EXPECT_EQ(TextOf(url), c.result);
		ReleaseUrl(relative);
		ReleaseUrl(url);
	}
	// Appending an empty relative Url or null succeeds and changes nothing.
	UrlObject* url = MakeUrl("file:///a");
	UrlObject* empty = MakeUrl("relative://");
	EXPECT_EQ(urlInterfaceTable.AppendRelativeUrl(url, empty), nullptr);
	EXPECT_EQ(urlInterfaceTable.AppendRelativeUrl(url, nullptr), nullptr);
	EXPECT_EQ(TextOf(url), "file:///a");
	ReleaseUrl(empty);
	ReleaseUrl(url);
}

TEST_F(UrlOperationsTest, AnEmbeddedUrlIsAnAuthorityOtherThanAHost)
{
	UrlObject* host = MakeUrl("x://h/a");
	EXPECT_EQ(urlInterfaceTable.GetEmbeddedUrl(host), nullptr) << "a host authority is no embedded Url";
	UrlObject* inner = MakeUrl("file:///x.zip");
	// Takes the place of the host h, as a Url has a single authority. The pointer read back is
	// inner itself, not a copy, and it comes with a reference that the test must release.
	EXPECT_EQ(urlInterfaceTable.SetEmbeddedUrl(host, inner), nullptr);
	UrlObject* embedded = urlInterfaceTable.GetEmbeddedUrl(host);
	EXPECT_EQ(embedded, inner);
	ReleaseUrl(embedded);
	// Clearing the authority also clears the embedded Url, since both are views of the same
	// member.
	EXPECT_EQ(urlInterfaceTable.SetAuthorityUrl(host, nullptr), nullptr);
	EXPECT_EQ(urlInterfaceTable.GetAuthority(host), nullptr);
	EXPECT_EQ(urlInterfaceTable.GetEmbeddedUrl(host), nullptr);
	ReleaseUrl(inner);
	ReleaseUrl(host);
}

TEST_F(UrlOperationsTest, OptionsAreSharedUntilChangedAndNeverCompared)
{
	const DataType* int32Type = BuiltinType("tarvo.Int32");
	const auto int32Data = [int32Type](Int32 n) {
		Data data;
		EXPECT_EQ(data.Set(int32Type, &n), nullptr);
		return data;
	};
	// Turns each outcome into text: the number, "error" for a failed lookup, or "other" when the
	// value found is not an Int32.
	const auto read = [int32Type](const UrlObject* url, const Data& key, const DataType* type) -> std::string {
		Result<Data> found = urlInterfaceTable.GetData(url, key, type);
		const auto* value = static_cast<const Int32*>(found._value.GetTypedPtr(int32Type));
		return found._error ? "error" : value ? std::to_string(*value) : "other";
	};
	UrlObject* url = MakeUrl("file:///a");
	const Data key = int32Data(7);

	// Without options the shared empty dictionary answers.
	DataDictionaryRecord* empty = nullptr;
	ASSERT_NE(MakeDataDictionaryWritable(&empty, true), nullptr);
	// The default object is global, so it is put back before the temporary dictionary is released.
	// Only EXPECT checks stand in between, because a failing ASSERT would return early and leave
	// the global changed.
	void* const savedDefault = std::exchange(dataDictionaryInterfaceBinding._defaultObject, empty);
	EXPECT_EQ(read(url, key, nullptr), "error");
	EXPECT_EQ(url->_data, nullptr) << "reading makes no dictionary";
	dataDictionaryInterfaceBinding._defaultObject = nullptr;
	EXPECT_EQ(KindOf(urlInterfaceTable.GetData(url, key, nullptr)._error), "Nullptr") << "no shared one either";
	dataDictionaryInterfaceBinding._defaultObject = savedDefault;
	ReleaseDataDictionaryRef(empty);

	EXPECT_EQ(urlInterfaceTable.SetData(url, key, int32Data(10)), nullptr);
	EXPECT_EQ(read(url, key, nullptr), "10");
	EXPECT_EQ(read(url, key, int32Type), "10");

	// A copy shares the dictionary; a change goes to its own.
	UrlObject* copy = CloneUrl(TARVO_SOURCE_LOCATION, url);
	// This is the reference that ReleaseUrl(copy) gives back at the end.
	AddReference(copy);
	EXPECT_EQ(copy->_data, url->_data);
	// The key is built anew because the move form takes over its arguments, while key is still
	// needed for the reads below.
	EXPECT_EQ(urlInterfaceTable.SetDataMove(copy, int32Data(7), int32Data(20)), nullptr);
	EXPECT_NE(copy->_data, url->_data);
	EXPECT_EQ(read(copy, key, nullptr), "20");
	EXPECT_EQ(read(url, key, nullptr), "10");

	// The options now differ, 10 against 20, yet the Urls compare equal and must therefore hash
	// alike.
	EXPECT_EQ(urlInterfaceTable.Compare(url, copy, 1), 0);
	EXPECT_EQ(UrlHashCode(url), UrlHashCode(copy));
	ReleaseUrl(copy);
	ReleaseUrl(url);
}

// The core's hash, read through the Url interface, and the kernel's, read
// from the record, agree on every row.
TEST_F(UrlOperationsTest, HashCodesCombineSchemePathAndAuthority)
{
	// A new Url (one reference) of the scheme, path text and authority.
	const auto make = [](const Id& scheme, const char* path, const UrlObject* authority) {
		String* text = Text(path);
		// Qualified to reach the function that takes scheme, authority and path, not the
		// one-argument MakeUrl used elsewhere.
		const Result<UrlObject*> made = tarvo::MakeUrl(scheme, authority, text);
		Release(text);
		EXPECT_EQ(made._error, nullptr);
		return made._value;
	};
	Id heapFile;
	ASSERT_TRUE(heapFile.Init("file", true));
	// Makes sure this Id really is a counted copy. Its row then shows that the hash depends on the
	// scheme's text and not on where that text is stored.
	ASSERT_TRUE(heapFile.IsCounted());
	UrlObject* fileA = make(Id("file"), "/a", nullptr);
	UrlObject* fileEmpty = make(Id("file"), "", nullptr);
	UrlObject* noScheme = make(Id(), "/h", nullptr);
	UrlObject* withOption = make(Id("file"), "/a", nullptr);
	SetOption(withOption, urlQueryKey, "q=1");

	const struct
	{
		const char* name;
		UrlObject* url;
		// With an authority the hash is the Url's own times 31 plus the authority's full hash:
		// 0x4000000031c77f * 31 + 0x4000000030b1aa gives 0x80000000637da0b for http /x in file /a.
		// The authority's scheme only decides whether it is added at all, so noScheme leaves the
		// plain hash despite its path.
		UInt hash;
	} cases[] = {
		{"file /a", fileA, 0x4000000030b1aa},
		{"file, empty path", fileEmpty, 0x400000002ff57c},
		{"heap copy of the scheme", make(heapFile, "/a", nullptr), 0x4000000030b1aa},
		{"http /x", make(Id("http"), "/x", nullptr), 0x4000000031c77f},
		{"http /x in file /a", make(Id("http"), "/x", fileA), 0x80000000637da0b},
		// An authority counts by its scheme, not by its path.
		{"http /x in file without path", make(Id("http"), "/x", fileEmpty), 0x4000000031c77fULL * 31 + 0x400000002ff57c},
		{"http /x in an authority without scheme", make(Id("http"), "/x", noScheme), 0x4000000031c77f},
		{"extra data", withOption, 0x4000000030b1aa},
		{"the empty Url", nullptr, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(Url(c.url).GetHashCode(), c.hash);
		EXPECT_EQ(UrlHashCode(c.url), c.hash);
		// Urls made inside the table have no other owner and are released here. The named ones are
		// released once after the loop, and doing it here too would drop their single reference
		// twice.
		if (c.url != fileA && c.url != fileEmpty && c.url != withOption)
			ReleaseUrl(c.url);
	}
	ReleaseUrl(withOption);
	ReleaseUrl(noScheme);
	ReleaseUrl(fileEmpty);
	ReleaseUrl(fileA);
}

TEST_F(UrlOperationsTest, AnOptionReadAsAnotherTypeIsConverted)
{
	ASSERT_EQ(internal::RegisterNumberConversions(), nullptr);
	const DataType* int32Type = BuiltinType("tarvo.Int32");
	const DataType* float64Type = BuiltinType("tarvo.Float64");
	UrlObject* url = MakeUrl("file:///a");
	Data key;
	Data value;
	const Int32 keyNumber = 1;
	// Fits Int64, Float64 and UInt16 but not Char, so one stored number reaches both the
	// successful conversions and the bounds error. Bool fails differently, for want of any
	// conversion.
	const Int32 stored = 300;
	ASSERT_EQ(key.Set(int32Type, &keyNumber), nullptr);
	ASSERT_EQ(value.Set(int32Type, &stored), nullptr);
	ASSERT_EQ(urlInterfaceTable.SetData(url, key, value), nullptr);

	struct Case
	{
		const char* type;
		Float64 value;
		const char* error;
		const char* message;
	};
	const Case cases[] = {
		{"tarvo.Int64", 300, "none", ""},
		{"tarvo.Float64", 300, "none", ""},
		{"tarvo.UInt16", 300, "none", ""},
		{"tarvo.Char", 0, "IllegalArgument", "Conversion of 300 to tarvo.Char exceeds bounds."},
		{"tarvo.Bool", 0, "UnsupportedArgument", "No known conversion from tarvo.Int32 to tarvo.Bool."},
	};
	for (const Case& c : cases)
	{
		const DataType* type = BuiltinType(c.type);
		lastMessage.clear();
		Result<Data> found = urlInterfaceTable.GetData(url, key, type);
		EXPECT_EQ(KindOf(found._error), c.error) << c.type;
		EXPECT_EQ(lastMessage, c.message) << c.type;
		if (found._error)
		{
			EXPECT_TRUE(found._value.IsEmpty()) << c.type;
			continue;
		}
		EXPECT_EQ(found._value.GetType(), type) << c.type;
		// Read back through the widest number type.
		Float64 number = 0;
		EXPECT_EQ(float64Type->Convert(&number, {type, found._value.GetTypedPtr(type)}, CONVERSIONQUALITY::MAY_FAIL), nullptr) << c.type;
		EXPECT_EQ(number, c.value) << c.type;
	}

	// The option itself keeps its type and value.
	Result<Data> kept = urlInterfaceTable.GetData(url, key, nullptr);
	const auto* number = static_cast<const Int32*>(kept._value.GetTypedPtr(int32Type));
	ASSERT_NE(number, nullptr);
	EXPECT_EQ(*number, 300);
	ReleaseUrl(url);
	// Undoes the registration made at the start, so the conversions do not stay on the shared
	// builtin types.
	for (Int index : NUMBER_TYPE_INDEXES)
		GetBuiltinDataType(index)->ReleaseConversions();
}

TEST_F(UrlOperationsTest, ComponentsListTheAuthorityThenTheNames)
{
	struct Case
	{
		const char* text;
		std::vector<std::string> components;
	};
	const Case cases[] = {{"zip://[file:///x.zip]/in/b", {"file:///x.zip", "in", "b"}}, {"s://h/a/b", {"h", "a", "b"}}, {"file:///a", {"a"}},
		{"file:///", {}}, {"file:////x", {"x"}}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		UrlObject* url = MakeUrl(c.text);
		StringArray components;
		// Filled beforehand to show that GetComponents replaces the content of the array and does
		// not add to it.
		ASSERT_NE(components.Append(Text("old")), nullptr);
		EXPECT_EQ(urlInterfaceTable.GetComponents(url, components), nullptr);
		std::vector<std::string> texts;
		for (String* component : components)
			texts.push_back(Take(component));
		components.Free();
		EXPECT_EQ(texts, c.components);
		EXPECT_EQ(TextOf(url), c.text) << "the Url stays";
		ReleaseUrl(url);
	}
}

TEST_F(UrlOperationsTest, DescriptionNamesTheFourMembersInRecordOrder)
{
	testing::RecordingSerializer serializer;
	auto* stream = static_cast<DataSerializeObject*>(serializer._object.Get());
	// The recorded elements are static, so they are reset before each run and once more at the
	// end.
	testing::RecordingSerializer::Restart();
	EXPECT_EQ(urlInterfaceTable.DescribeIO(stream), nullptr);
	const std::pair<const char*, Int> expected[] = {{"_scheme", Int(offsetof(UrlObject, _scheme))}, {"_path", Int(offsetof(UrlObject, _path))},
		{"_authority", Int(offsetof(UrlObject, _authority))}, {"_data", Int(offsetof(UrlObject, _data))}};
	const auto& elements = testing::RecordingSerializer::elements;
	ASSERT_EQ(elements.size(), std::size(expected));
	for (size_t i = 0; i < elements.size(); ++i)
	{
		EXPECT_EQ(elements[i]._name, expected[i].first);
		EXPECT_EQ(elements[i]._offset, expected[i].second);
		EXPECT_EQ(elements[i]._flags, 0U);
	}

	// Lets one element through and fails the second. The failing one is recorded too, hence a
	// count of 2 and not 4, and the serializer's own error comes back unchanged.
	testing::RecordingSerializer::Restart(1);
	EXPECT_EQ(urlInterfaceTable.DescribeIO(stream), &testing::RecordingSerializer::failure);
	EXPECT_EQ(testing::RecordingSerializer::elements.size(), 2U) << "the first error stops it";
	testing::RecordingSerializer::Restart();
}

} // namespace
} // namespace tarvo
