// The local unique id: one per process, read from the preferences file
// "rpc.prefs" (a binary document "net.tarvo.prefs.uuid" holding the id as a
// String) or made and written there. A new document goes to a file of its
// own that replaces "rpc.prefs" only once complete, so that no failure can
// cost a good id.
#include <atomic>
#include <cerrno>
#include <sys/stat.h>

#include "implementation/documents/dataformatslots.h"
#include "implementation/documents/dataserialize_impl.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/host/folderkind.h"
#include "implementation/io/iofilesystem.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/processes/localmachine_impl.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "sys_linux/folderurls.h"
#include "sys_linux/uuidtext.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/cpuyield.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/factory.h"
#include "tarvo/iostreams.h"
#include "tarvo/mac_strings.h"
#include "tarvo/mac_url.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/urlref.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Id PREFS_IDENTIFICATION("net.tarvo.prefs.uuid");
constexpr char PREFS_NAME[] = "rpc.prefs";

using ReaderFactory = Factory<void*, const InputStreamRef&>;
using WriterFactory = Factory<void*, const OutputStreamRef&>;

struct IDFLAG
{
	static constexpr Int32 UNDETERMINED = 0;
	static constexpr Int32 DETERMINING = 1;
	static constexpr Int32 DETERMINED = 2;
};

// The id is stored before the flag becomes DETERMINED (release) and read
// after the flag was seen so (acquire); it does not change while DETERMINED.
std::atomic<Int32> idFlag{IDFLAG::UNDETERMINED};
String* uniqueId = nullptr;

String* EmptyText()
{
	String* empty = const_cast<String*>(OrEmpty(nullptr));
	AddReference(empty);
	return empty;
}

void PrintPrefsLine(const char* format, const UrlObject* prefs, ErrorMarker error)
{
	const UrlText url(prefs);
	OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, format, {url.Get(), ErrorText(error)._text});
}

// A failure of the moment (memory, or a null result on the way) rather than
// of the document: the file is left as it is.
Bool IsPassingFailure(ErrorMarker error)
{
	for (ErrorInterface* cause = error ? *error : nullptr; cause; cause = cause->GetCause())
		if (FindInterfaceBlock(cause, outOfMemoryErrorInterfaceDeclaration) || FindInterfaceBlock(cause, nullptrErrorInterfaceDeclaration))
			return true;
	return false;
}

// The strict text form, read character by character: nothing to allocate,
// so that a lack of memory cannot make a good id look bad.
Bool IsUuidText(const String* text)
{
	if (LengthOf(text) != UUID_TEXT_LENGTH)
		return false;
	for (Int i = 0; i < UUID_TEXT_LENGTH; ++i)
	{
		const Utf32Char c = CharAt(text, i);
		const Bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
		const Bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
		if (hyphen ? c != '-' : !hex)
			return false;
	}
	return true;
}

// What reading the file gave.
enum class READOUTCOME
{
	// A valid id, stored in the text.
	VALID,
	// Read, but holding no valid id: the file is replaced.
	INVALID,
	// Not read: it stays as it is and the determination fails.
	UNREADABLE,
};

ErrorMarker ReadDocument(void* reader, String*& text)
{
	if (const ErrorMarker error = CallObjectFunction<ReadDocumentMethod, ErrorMarker>(reader, dataSerializeReaderInterfaceDeclaration, 0,
			PrivateGetNullReturnError(3), PREFS_IDENTIFICATION, DataPtr{GetStringDataType(), &text}))
		return error;
	return CallObjectFunction<DataFormatBaseReaderMethods::CloseInputMethod, ErrorMarker>(reader, dataFormatBaseReaderInterfaceDeclaration,
		DataFormatBaseReaderMethods::CLOSE_INPUT, PrivateGetNullReturnError(3));
}

// One reading; the text holds the id only when it is VALID.
READOUTCOME ReadPrefsOnce(const Url& prefs, String*& text, ErrorMarker& error)
{
	const Result<InputStreamInterface*> opened = prefs.OpenInputStream(OPENSTREAMFLAGS::NONE);
	error = opened._error;
	Result<void*> reader{nullptr, nullptr};
	if (!error)
	{
		const InputStreamRef stream(opened._value);
		ReleaseObjectRef(opened._value);
		ReaderFactory::Create(reader, static_cast<const FactoryObject*>(binaryReaderFactory.GetObject()), stream);
		error = reader._error;
	}
	// The document itself decides only once there is a reader to read it.
	READOUTCOME outcome = READOUTCOME::UNREADABLE;
	if (!error)
	{
		error = ReadDocument(reader._value, text);
		outcome = IsPassingFailure(error) ? READOUTCOME::UNREADABLE : READOUTCOME::INVALID;
		if (!error && IsUuidText(text))
			outcome = READOUTCOME::VALID;
		else if (!error)
			error = IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("The document holds no unique id."));
	}
	if (reader._value)
		ReleaseObjectRef(reader._value);
	if (outcome != READOUTCOME::VALID && text)
	{
		ReleaseStringRef(text);
		text = nullptr;
	}
	return outcome;
}

// A document found without a valid id is read a second time before it
// counts as such: a failure that passes must not cost a good id.
READOUTCOME ReadPrefs(const Url& prefs, String*& text)
{
	ErrorMarker error = nullptr;
	READOUTCOME outcome = ReadPrefsOnce(prefs, text, error);
	if (outcome == READOUTCOME::INVALID)
		outcome = ReadPrefsOnce(prefs, text, error);
	if (outcome != READOUTCOME::VALID)
		PrintPrefsLine("warning: couldn't read prefs @: @", prefs.Get(), error);
	return outcome;
}

// Writes the id into the new file and closes it.
ErrorMarker WriteDocument(void* writer, const String* id)
{
	if (const ErrorMarker error = CallObjectFunction<WriteDocumentMethod, ErrorMarker>(writer, dataSerializeWriterInterfaceDeclaration, 0,
			PrivateGetNullReturnError(3), PREFS_IDENTIFICATION, ConstDataPtr{GetStringDataType(), &id}))
		return error;
	return CallObjectFunction<DataFormatBaseWriterMethods::CloseOutputMethod, ErrorMarker>(writer, dataFormatBaseWriterInterfaceDeclaration,
		DataFormatBaseWriterMethods::CLOSE_OUTPUT, PrivateGetNullReturnError(3));
}

// A writer on a new file of a unique name in the folder; the file's Url in
// `created` as soon as it exists.
Result<void*> CreateWriter(const UrlObject* folder, UrlObject*& created)
{
	Result<UrlObject*> unique{nullptr, nullptr};
	applicationTable.GetUniqueUrl(unique, folder, 0);
	if (unique._error)
		return {unique._error, nullptr};
	if (ErrorMarker error = SysReserveFile(unique._value))
	{
		ReleaseUrlRef(unique._value);
		return {error, nullptr};
	}
	created = unique._value;
	const Result<OutputStreamInterface*> opened = Url(created).OpenOutputStream(OPENSTREAMFLAGS::NONE);
	if (opened._error)
		return {opened._error, nullptr};
	const OutputStreamRef stream(opened._value);
	ReleaseObjectRef(opened._value);
	Result<void*> writer{nullptr, nullptr};
	WriterFactory::Create(writer, static_cast<const FactoryObject*>(binaryWriterFactory.GetObject()), stream);
	return writer;
}

// Makes a new id and writes it; the id made stays even when the file could
// not be replaced. False when no id could be made.
Bool WriteNewId(const Url& folder, const Url& prefs)
{
	UrlObject* created = nullptr;
	const Result<void*> writer = CreateWriter(folder.Get(), created);
	ErrorMarker error = writer._error;
	String* id = nullptr;
	if (!error)
	{
		uuidInterfaceTable.CreateUuidString(id);
		if (!id)
			error = IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("No unique id could be made."));
	}
	if (id)
	{
		uniqueId = id;
		error = WriteDocument(writer._value, id);
	}
	if (writer._value)
		ReleaseObjectRef(writer._value);
	if (!error)
		error = SysReplaceFile(created, prefs.Get());
	if (error)
	{
		PrintPrefsLine("error writing prefs @ with error: @", prefs.Get(), error);
		if (created)
			static_cast<void>(SysDeleteFile(created, false));
	}
	if (created)
		ReleaseUrlRef(created);
	return id != nullptr;
}

enum class PREFSENTRY
{
	MISSING,
	FILE,
	// A link, a folder or anything else that is no regular file.
	OTHER,
	UNKNOWN,
};

PREFSENTRY LookAtPrefs(const UrlObject* prefs)
{
	const Result<char*> path = SystemPathText(prefs);
	if (path._error)
		return PREFSENTRY::UNKNOWN;
	struct stat status{};
	const int result = lstat(path._value, &status);
	const int failure = result == 0 ? 0 : errno;
	FreePlatformText(path._value);
	if (failure)
		return failure == ENOENT ? PREFSENTRY::MISSING : PREFSENTRY::UNKNOWN;
	return S_ISREG(status.st_mode) ? PREFSENTRY::FILE : PREFSENTRY::OTHER;
}

Bool DetermineUniqueId()
{
	Result<UrlObject*> folderUrl{nullptr, nullptr};
	applicationTable.GetUrl(folderUrl, Int32(FOLDERKIND::PREFS));
	const Url folder(folderUrl._value);
	if (folderUrl._value)
		ReleaseUrlRef(folderUrl._value);
	// Without a folder the name would stand alone: nothing is read or written.
	if (folderUrl._error || !folder.Get())
		return false;
	const Result<UrlObject*> prefsUrl = AppendUrlName(folder.Get(), PREFS_NAME);
	if (prefsUrl._error)
		return false;
	const Url prefs(prefsUrl._value);
	ReleaseUrlRef(prefsUrl._value);
	// Only a regular file is read: a link is replaced, never followed. An
	// entry that cannot be looked at is left alone.
	const PREFSENTRY entry = LookAtPrefs(prefs.Get());
	if (entry == PREFSENTRY::UNKNOWN)
		return false;
	if (entry == PREFSENTRY::FILE)
	{
		String* text = nullptr;
		const READOUTCOME outcome = ReadPrefs(prefs, text);
		if (outcome == READOUTCOME::VALID)
		{
			uniqueId = text;
			return true;
		}
		if (outcome == READOUTCOME::UNREADABLE)
			return false;
	}
	return WriteNewId(folder, prefs);
}

} // namespace

String* GetLocalUniqueId()
{
	CpuYield backOff;
	for (;;)
	{
		Int32 flag = idFlag.load(std::memory_order_acquire);
		if (flag == IDFLAG::DETERMINED)
			break;
		if (flag == IDFLAG::UNDETERMINED && idFlag.compare_exchange_strong(flag, IDFLAG::DETERMINING, std::memory_order_acquire))
		{
			const Bool determined = DetermineUniqueId();
			idFlag.store(determined ? IDFLAG::DETERMINED : IDFLAG::UNDETERMINED, std::memory_order_release);
			if (!determined)
				return EmptyText();
			break;
		}
		backOff.Step();
	}
	AddReference(uniqueId);
	return uniqueId;
}

String* PeekLocalUniqueId()
{
	if (idFlag.load(std::memory_order_acquire) != IDFLAG::DETERMINED)
		return EmptyText();
	AddReference(uniqueId);
	return uniqueId;
}

void ForgetLocalUniqueId()
{
	if (String* id = uniqueId)
		ReleaseStringRef(id);
	uniqueId = nullptr;
	idFlag.store(IDFLAG::UNDETERMINED, std::memory_order_release);
}

} // namespace tarvo
