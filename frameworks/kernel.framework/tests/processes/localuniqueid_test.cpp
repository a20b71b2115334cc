// The local unique id and its preferences file "rpc.prefs": made and written
// once, read again, and replaced only when the file holds no valid id; a
// failure never leaves a damaged or emptied file behind.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "processes/machinefixture.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo::machinetest
{
namespace
{

namespace fs = std::filesystem;

// The header of "rpc.prefs": the mark, "TARVO", the identification, the end mark.
const std::string PREFS_HEADER = std::string("\xFF" "TARVO\x14", 7) + "net.tarvo.prefs.uuid" + "\xFF";

class LocalUniqueIdTest : public MachineFixture
{
protected:
	LocalUniqueIdTest()
	{
		fs::create_directories(_prefsFolder);
		// The id is kept for the whole process, so one determined earlier would be answered
		// without a look at this test's folder.
		ForgetLocalUniqueId();
	}

	std::string PrefsPath() const { return _prefsFolder + "/rpc.prefs"; }

	// A file that cannot be opened reads as an empty string.
	static std::string Read(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(file), {});
	}

	static void Write(const std::string& path, const std::string& bytes)
	{
		// The temporary stream is flushed and closed at the end of this statement, so the file is
		// complete when the method returns.
		std::ofstream(path, std::ios::binary) << bytes;
	}

	static std::string Fixture(const char* name)
	{
		return Read(std::string(TARVO_DOCUMENT_FIXTURES) + "/" + name);
	}

	// The id of a new local-machine object, with what the determination printed.
	std::string DetermineId(std::string* printed = nullptr)
	{
		MachineObject* machine = NewMachine();
		std::string id;
		// The capture starts after the object was made, so it holds only what asking for the id
		// prints. It ends before the release and before any expectation of the caller.
		testkit::StdoutCapture capture;
		id = UniqueIdOf(machine);
		const std::string lines = capture.Finish();
		if (printed)
			*printed = lines;
		ReleaseObjectRef(machine);
		return id;
	}

	// Entries of the preferences folder besides "rpc.prefs".
	Int StrayFiles() const
	{
		Int count = 0;
		// A new file that was neither renamed nor removed after a write counts here.
		for (const auto& entry : fs::directory_iterator(_prefsFolder))
			count += entry.path().filename() != "rpc.prefs" ? 1 : 0;
		return count;
	}

	static Bool IsUpperCaseUuid(const std::string& id)
	{
		if (id.size() != 36)
			return false;
		for (size_t i = 0; i < id.size(); ++i)
		{
			// The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 8 + 5 = 13,
			// 18 and 23.
			const Bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
			if (hyphen ? id[i] != '-' : !strchr("0123456789ABCDEF", id[i]))
				return false;
		}
		return true;
	}

	static Bool EndsWithId(const std::string& bytes, const std::string& id)
	{
		// The explicit size 2 is needed because the leading zero byte would otherwise end the
		// literal. 0x24 is 36, the length of the id that follows.
		const std::string tail = std::string("\x00\x24", 2) + id;
		// The size test comes first because the subtraction below would wrap for a short file. The
		// header has 7 + 20 + 1 = 28 bytes and the tail 2 + 36 = 38, so a file needs at least 67:
		// the two cannot overlap and something stands between them.
		return bytes.size() > PREFS_HEADER.size() + tail.size() && bytes.compare(0, PREFS_HEADER.size(), PREFS_HEADER) == 0 &&
			bytes.compare(bytes.size() - tail.size(), tail.size(), tail) == 0;
	}
};

TEST_F(LocalUniqueIdTest, TheFirstCallWritesANewIdThatLaterCallsAndOtherObjectsAnswer)
{
	std::string printed;
	const std::string id = DetermineId(&printed);
	EXPECT_TRUE(IsUpperCaseUuid(id)) << id;
	EXPECT_EQ(printed, "");
	const std::string bytes = Read(PrefsPath());
	EXPECT_TRUE(EndsWithId(bytes, id)) << "a binary document without conversion field, the id as 36 one-byte characters";
	EXPECT_EQ(StrayFiles(), 0) << "the new file was renamed into place";
	EXPECT_EQ(DetermineId(), id) << "process-wide: every local-machine object answers it";
	MachineObject* local = machinesInterfaceTable.GetLocalMachine();
	EXPECT_EQ(UniqueIdOf(local), id);
	ReleaseObjectRef(local);

	// A restart reads it back, and leaves the file as it was.
	ForgetLocalUniqueId();
	// With the kept id forgotten, the same answer can only come from the file, as a newly made id
	// would differ.
	EXPECT_EQ(DetermineId(), id);
	EXPECT_EQ(Read(PrefsPath()), bytes);
}

TEST_F(LocalUniqueIdTest, TheValidFixtureIsReadAsItIs)
{
	const std::string valid = Fixture("prefs_valid.bin");
	Write(PrefsPath(), valid);
	EXPECT_EQ(DetermineId(), "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
	EXPECT_EQ(Read(PrefsPath()), valid);
}

TEST_F(LocalUniqueIdTest, AFileWithoutAValidIdIsReplacedAfterAWarning)
{
	for (const char* name : {"prefs_empty_string.bin", "prefs_wrong_identifier.bin", "prefs_not_uuid.bin", "prefs_cut_after_header.bin"})
	{
		// Without this the second round would answer the id of the first and never look at its
		// fixture.
		ForgetLocalUniqueId();
		Write(PrefsPath(), Fixture(name));
		std::string printed;
		const std::string id = DetermineId(&printed);
		EXPECT_TRUE(IsUpperCaseUuid(id)) << name;
		// rfind with position 0 tests only the start of the text; the reason after the last colon
		// is left open.
		EXPECT_EQ(printed.rfind("warning: couldn't read prefs file://" + PrefsPath() + ": ", 0), 0u) << name << ": " << printed;
		EXPECT_TRUE(EndsWithId(Read(PrefsPath()), id)) << name;
		EXPECT_EQ(StrayFiles(), 0) << name;
	}
}

TEST_F(LocalUniqueIdTest, ALinkNamedLikeTheFileIsReplacedNeverWrittenThrough)
{
	const std::string target = _folder.Path() + "/target";
	const std::string valid = Fixture("prefs_valid.bin");
	Write(target, valid);
	// The target holds a valid id, so following the link would show as that known id. Renaming the
	// new file into place replaces the link itself, which leaves the target's bytes alone.
	fs::create_symlink(target, PrefsPath());
	const std::string id = DetermineId();
	EXPECT_NE(id, "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3") << "a link is not read";
	EXPECT_FALSE(fs::is_symlink(PrefsPath()));
	EXPECT_TRUE(EndsWithId(Read(PrefsPath()), id));
	EXPECT_EQ(Read(target), valid);
}

TEST_F(LocalUniqueIdTest, AFolderInItsPlaceStaysAndTheIdMadeLastsForTheProcess)
{
	// A file cannot be renamed over a folder, and the entry inside would also defeat a plain
	// removal of it, so writing must fail while the id itself can be made.
	fs::create_directories(PrefsPath() + "/inside");
	std::string printed;
	const std::string id = DetermineId(&printed);
	EXPECT_TRUE(IsUpperCaseUuid(id));
	EXPECT_EQ(printed.rfind("error writing prefs file://" + PrefsPath() + " with error: ", 0), 0u) << printed;
	// The search starts at 1 to pass over the message at position 0; any hit would be a second
	// one.
	EXPECT_EQ(printed.find("error writing", 1), std::string::npos) << "printed once";
	EXPECT_TRUE(fs::is_directory(PrefsPath() + "/inside"));
	EXPECT_EQ(StrayFiles(), 0) << "the new file was removed";
	// The same string is passed again and overwritten, so the empty text below belongs to this
	// second call alone.
	EXPECT_EQ(DetermineId(&printed), id);
	EXPECT_EQ(printed, "") << "no second attempt";
}

TEST_F(LocalUniqueIdTest, WithoutAPlaceForTheNewFileThereIsNoIdAndTheNextCallTriesAgain)
{
	// Here not even the new file can be created, unlike in the test above, where only the rename
	// fails. That failure yields no id and is not remembered, which is why the call after the
	// folder's return succeeds without ForgetLocalUniqueId.
	fs::remove(_prefsFolder);
	std::string printed;
	EXPECT_EQ(DetermineId(&printed), "");
	EXPECT_NE(printed.find("error writing prefs"), std::string::npos) << printed;
	MachineObject* local = machinesInterfaceTable.GetLocalMachine();
	String* text = nullptr;
	local->ToString(text, nullptr);
	EXPECT_EQ(TakeUtf8(text), ": << unknown >>") << "no id";
	ReleaseObjectRef(local);
	fs::create_directories(_prefsFolder);
	const std::string id = DetermineId();
	EXPECT_TRUE(IsUpperCaseUuid(id));
	EXPECT_TRUE(EndsWithId(Read(PrefsPath()), id));
}

// Every refused allocation of a determination leaves "rpc.prefs" as it was
// or holding a complete document; a good id is never lost.
TEST_F(LocalUniqueIdTest, RefusedAllocationsNeverDamageTheFile)
{
	for (const Bool start_with_file : {false, true})
	{
		const std::string valid = Fixture("prefs_valid.bin");
		// Each round refuses one allocation, the first, then the second and so on. If a
		// determination made 5 requests, rounds 1 to 5 would each refuse one and round 6 would run
		// through and end the loop.
		for (Int position = 1;; ++position)
		{
			// Every round starts from the same folder and with no kept id, so a failure belongs to
			// its own position.
			fs::remove_all(_prefsFolder);
			fs::create_directories(_prefsFolder);
			if (start_with_file)
				Write(PrefsPath(), valid);
			ForgetLocalUniqueId();
			std::string id;
			Bool refused = false;
			testkit::StdoutCapture capture;
			MachineObject* local = machinesInterfaceTable.GetLocalMachine();
			String* text = nullptr;
			{
				// The refusal covers only GetUniqueId: the machine is fetched before it, and the
				// conversion of the text afterwards must be able to allocate.
				const AllocationRefusal refusal(position);
				text = local->GetUniqueId();
				refused = AllocationRefusal::WasRefused();
			}
			id = text ? TakeUtf8(text) : "";
			ReleaseObjectRef(local);
			const std::string printed = capture.Finish();
			const std::string bytes = fs::exists(PrefsPath()) ? Read(PrefsPath()) : "";
			// An existing file must keep its exact bytes, and the answer is its id or none.
			// Without one, the folder may stay empty, but a file that exists must be complete and
			// hold the very id answered; an empty answer beside a written id fails.
			if (start_with_file)
			{
				EXPECT_TRUE(bytes == valid) << "refusal " << position << ": " << printed;
				EXPECT_TRUE(id == "" || id == "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3") << "refusal " << position << ": " << id << printed;
			}
			else
				EXPECT_TRUE(bytes.empty() || EndsWithId(bytes, id)) << "refusal " << position << ": " << id;
			EXPECT_EQ(StrayFiles(), 0) << "refusal " << position;
			// No request was refused, so this round was an undisturbed determination and has
			// passed the same checks.
			if (!refused)
				break;
			// Bounds the loop in case every round keeps meeting a refusal.
			ASSERT_LT(position, 2000) << "the determination ends";
		}
	}
}

} // namespace
} // namespace tarvo::machinetest
