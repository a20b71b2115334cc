// The copy and move every connection inherits, on in-memory files: chunks
// of at most 1 MiB, the length check, the clean-up of a failed copy, the
// copied attributes and times, and the move's refusals and roll-back.
#include <string>
#include <vector>

#include "objectmodel/objectmodelfixture.h"
#include "io/memoryfilemodule.h"
#include "tarvo/errorbase.h"
#include "tarvo/ioconnection.h"

namespace tarvo
{
namespace
{

using CopySlots = IoConnectionMethods;
using memfiles::files;
using memfiles::log;

// The largest piece a copy moves at once; the sizes and log lines in the copy cases are worked out
// from it.
constexpr Int MIB = 1048576;

// Drives the inherited copy and move through method slots and judges them by the memory files' log
// and contents. That state is shared, so each scenario starts by clearing it.
class IoConnectionCopyTest : public initializationtest::ObjectModelFixture
{
protected:
	IoConnectionCopyTest() : ObjectModelFixture(&memfiles::RegisterMemoryFileModule) {}

	// MakeUrl hands over a reference and the holder takes one of its own, so the first is released
	// before returning.
	static Url MakeUrlRef(const std::string& text)
	{
		UrlObject* made = MakeUrl(text);
		Url held(made);
		ReleaseUrlRef(made);
		return held;
	}

	// Copies or moves testmem:///<source> to the Url text through a
	// connection of the source; the error's message, "" on success.
	std::string Run(const std::string& source, const std::string& destination, Bool move)
	{
		const Url from = MakeUrlRef("testmem:///" + source);
		const Url to = MakeUrlRef(destination);
		const Result<IoConnectionObject*> connection = from.OpenConnection();
		EXPECT_NE(connection._value, nullptr);
		if (!connection._value)
			return "<no connection>";
		// Both branches give an error marker and differ in slot and arguments. It is kept in
		// _error so that tests can check the error's identity or type where its message is not
		// enough.
		_error = move ? CallObjectFunction<CopySlots::IoMoveMethod>(connection._value, ioConnectionInterfaceDeclaration, CopySlots::IO_MOVE, ErrorMarker(nullptr),
							static_cast<const UrlObject*>(to.Get()))
					  : CallObjectFunction<CopySlots::IoCopyFileMethod>(connection._value, ioConnectionInterfaceDeclaration, CopySlots::IO_COPY_FILE, ErrorMarker(nullptr),
							static_cast<const UrlObject*>(to.Get()), Bool(true), Bool(true));
		ReleaseObjectRef(connection._value);
		// A marker that points to an empty error also gives "", so a test expecting such an answer
		// must look at _error.
		return _error && *_error ? TakeUtf8((*_error)->GetMessage()) : "";
	}

	// Returns the paths in the order files iterates them, which the expected lists follow with
	// "dst" before "src".
	static std::vector<std::string> Paths()
	{
		std::vector<std::string> paths;
		for (const auto& entry : files)
			paths.push_back(entry.first);
		return paths;
	}

	void CopiesGoInChunksAndCheckTheLength();
	void AFailedCopyRemovesTheDestinationUnlessItCouldNotBeOpened();
	void ACopyOntoItselfNeedsTheSource();
	void MovesRefuseExistingDestinationsAndRollBack();

	ErrorMarker _error = nullptr;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(IoConnectionCopyTest, CopyAndMoveThroughStreams)
{
	CopiesGoInChunksAndCheckTheLength();
	AFailedCopyRemovesTheDestinationUnlessItCouldNotBeOpened();
	ACopyOntoItselfNeedsTheSource();
	MovesRefuseExistingDestinationsAndRollBack();
}

// Compares the complete log of each copy, so the sizes, the order of closing and a clean-up
// deletion are all fixed.
void IoConnectionCopyTest::CopiesGoInChunksAndCheckTheLength()
{
	const struct
	{
		const char* _name;
		Int _size;
		Int _announced;
		// 2.5 MiB is 2621440 bytes: two full chunks and 524288 more, a short read that ends the
		// copy. A source of 1000 fills its 1000-byte buffer, so another read is needed to see the
		// end. With 600 announced and 1000 delivered, that further read finds the extra 400.
		std::vector<std::string> _log;
		std::string _message;
	} cases[] = {
		{"2.5 MiB", 5 * MIB / 2, memfiles::REAL_LENGTH,
			{"read 1048576", "write 1048576", "read 1048576", "write 1048576", "read 524288", "write 524288", "close output", "close input"}, ""},
		// A full chunk asks for more: a longer source than announced shows.
		{"under 1 MiB: a buffer of its length", 1000, memfiles::REAL_LENGTH, {"read 1000", "write 1000", "read 0", "close output", "close input"},
			""},
		{"empty: the streams are opened and closed", 0, memfiles::REAL_LENGTH, {"close output", "close input"}, ""},
		{"unknown length: until the first short read", MIB + 10, memfiles::UNKNOWN_LENGTH,
			{"read 1048576", "write 1048576", "read 10", "write 10", "close output", "close input"}, ""},
		{"announced 1000, delivers 600", 600, 1000, {"read 600", "write 600", "close output", "close input", "delete dst"},
			"Couldn't read the requested number of bytes (1000 != 600) (testmem:///src)"},
		{"announced 600, delivers 1000", 1000, 600, {"read 600", "write 600", "read 400", "write 400", "close output", "close input", "delete dst"},
			"Couldn't read the requested number of bytes (600 != 1000) (testmem:///src)"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		memfiles::Clear();
		files["src"] = {memfiles::PatternBytes(c._size), c._announced};
		EXPECT_EQ(Run("src", "testmem:///dst", false), c._message);
		std::vector<std::string> copyLog(log.begin(), log.end());
		// Attributes and times follow a successful copy; none are set here.
		EXPECT_EQ(copyLog, c._log);
		if (c._message.empty())
		{
			ASSERT_EQ(files.count("dst"), 1u);
			EXPECT_TRUE(files["dst"]._bytes == files["src"]._bytes);
		}
		else
		{
			EXPECT_EQ(files.count("dst"), 0u);
		}
	}

	memfiles::Clear();
	// The log writes the attributes in decimal: 0x4900 is 18688, and 4294967295 is a mask with all
	// 32 bits set. The three times belong to modes 0, 1 and 2 but are applied in the order 0, 2,
	// 1.
	files["src"] = {"", memfiles::REAL_LENGTH, IOATTRIBUTES(0x4900), {100, 300, 200}};
	EXPECT_EQ(Run("src", "testmem:///dst", false), "");
	EXPECT_EQ(log, (std::vector<std::string>{"close output", "close input", "attributes 18688 4294967295", "time 0 100", "time 2 200",
						"time 1 300"}));
	EXPECT_EQ(files["dst"]._attributes, IOATTRIBUTES(0x4900));

	memfiles::Clear();
	// A zero counts as a missing time, so only the one for mode 1 is carried over.
	files["src"] = {"abc", memfiles::REAL_LENGTH, IOATTRIBUTES::NONE, {0, 5, 0}};
	EXPECT_EQ(Run("src", "testmem:///dst", false), "") << "missing attributes and times are passed over";
	EXPECT_EQ(std::vector<std::string>(log.end() - 1, log.end()), std::vector<std::string>{"time 1 5"});
}

void IoConnectionCopyTest::AFailedCopyRemovesTheDestinationUnlessItCouldNotBeOpened()
{
	memfiles::Clear();
	files["src"] = {"abc"};
	files["dst"] = {"old"};
	// Opening the destination fails after the source was opened, so the log has the input's close
	// but no deletion, and the old content survives.
	memfiles::unwritable.insert("dst");
	EXPECT_NE(Run("src", "testmem:///dst", false), "");
	EXPECT_EQ(log, std::vector<std::string>{"close input"});
	EXPECT_EQ(files["dst"]._bytes, "old");

	memfiles::Clear();
	files["src"] = {"abc"};
	Run("src", "nohandler:///dst", false);
	EXPECT_EQ(_error, PrivateGetNullReturnError(0)) << "no handler for the destination";
	EXPECT_TRUE(log.empty()) << "the source is not opened without a destination";

	memfiles::Clear();
	// The source fails first, so no destination is created and nothing has to be cleaned up.
	EXPECT_NE(Run("missing", "testmem:///dst", false), "") << "the source cannot be read";
	EXPECT_TRUE(log.empty());
	EXPECT_EQ(files.count("dst"), 0u);
}

void IoConnectionCopyTest::ACopyOntoItselfNeedsTheSource()
{
	memfiles::Clear();
	files["src"] = {"abc"};
	EXPECT_EQ(Run("src", "testmem:///src", false), "");
	EXPECT_EQ(Run("src", "testmem:///src", true), "");
	// Covers the copy and the move: a move onto itself must not go on to delete its source.
	EXPECT_TRUE(log.empty());
	EXPECT_EQ(Run("gone", "testmem:///gone", false), "Url does not exist. (testmem:///gone)");
}

void IoConnectionCopyTest::MovesRefuseExistingDestinationsAndRollBack()
{
	// The cases differ in whether the destination exists, whether the source can be deleted, and
	// what kind it has after a failed deletion.
	const struct
	{
		const char* _name;
		std::vector<std::string> _existing;
		std::vector<std::string> _undeletable;
		// The kind the source detects as after its failed deletion.
		IODETECT _sourceKind;
		// The text in angle brackets is a marker for the loop, not a message: that case is checked
		// by the error's type.
		std::string _message;
		std::vector<std::string> _left;
		std::vector<std::string> _deletes;
	} cases[] = {
		{"onto a new Url", {}, {}, IODETECT::FILE, "", {"dst"}, {"delete src"}},
		{"onto an existing Url", {"dst"}, {}, IODETECT::FILE, "Destination file already exists. (testmem:///dst)", {"dst", "src"}, {}},
		{"the source stays and is no file", {}, {"src"}, IODETECT::OTHER, "Couldn't delete source file. (testmem:///src)", {"dst", "src"},
			{"delete src"}},
		{"the source stays as a file: the copy goes", {}, {"src"}, IODETECT::FILE, "Couldn't delete source file. (testmem:///src)", {"src"},
			{"delete src", "force delete dst"}},
		{"neither can be deleted", {}, {"src", "dst"}, IODETECT::FILE, "<the copy's deletion>", {"dst", "src"},
			{"delete src", "force delete dst"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		memfiles::Clear();
		files["src"] = {"moved"};
		for (const std::string& path : c._existing)
			files[path] = {"there"};
		memfiles::undeletable.insert(c._undeletable.begin(), c._undeletable.end());
		// Set only where a deletion is meant to fail; the other cases keep the kind the source has
		// by itself.
		if (!c._undeletable.empty())
			memfiles::kinds["src"] = c._sourceKind;
		const std::string message = Run("src", "testmem:///dst", true);
		if (c._message == "<the copy's deletion>")
		{
			// When removing the copy fails too, that second error is returned in place of the one
			// about the source.
			EXPECT_NE(FindInterfaceBlock(*_error, illegalStateErrorInterfaceDeclaration), nullptr) << message;
		}
		else
		{
			EXPECT_EQ(message, c._message);
		}
		EXPECT_EQ(Paths(), c._left);
		std::vector<std::string> deletes;
		// The search also matches "force delete", so the clean-up of the copy appears in the list
		// next to the source's deletion.
		for (const std::string& line : log)
			if (line.find("delete") != std::string::npos)
				deletes.push_back(line);
		EXPECT_EQ(deletes, c._deletes);
		if (!c._existing.empty())
		{
			EXPECT_TRUE(log.empty()) << "nothing is read or written";
		}
		else if (files.count("dst"))
		{
			// Wherever a new destination remains, even beside a source that could not be deleted,
			// it must hold the complete content.
			EXPECT_EQ(files["dst"]._bytes, "moved");
		}
	}
}

} // namespace
} // namespace tarvo
