// The "pipe", "stdin", "stdout" and "stderr" schemes: handlers, connections
// and streams. A "pipe" Url without a name is an anonymous pipe; with a name
// it is a pair of FIFOs "/tmp/<name>.cts" (client to server) and ".stc",
// made by the side whose Url asks for PIPE_CREATE and opened on first use.
// The standard streams are thin wrappers of descriptors 0, 1 and 2.
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "implementation/io/iobases.h"
#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/iohandler.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iohandler.h"
#include "tarvo/iostream_pipe.h"
#include "tarvo/mac_strings.h"
#include "tarvo/stringfrontends.h"

// Static initialisation at the end fills one Scheme record per scheme, and from then on a Url
// travels from handler to connection to stream. OpenConnection makes a connection that holds the
// Url; OpenPipe or OpenStandard then makes the stream object, and NewStream finds its data inside
// it. For pipes InitPipe sets up the data, while LazyOpen runs before each read, write and
// availability query and opens a named pair on the first of them. Descriptors, paths and state are
// shared by these steps until ClosePipe closes and unlinks.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// How far a pipe stream's opening has come. InitNamedPipe sets one of the two pending states, and
// LazyOpen turns it into READY or, when an open fails, into FAILED.
enum OPENSTATE : Int32
{
	READY = 0,
	CREATING_SIDE_PENDING = 1,
	JOINING_SIDE_PENDING = 2,
	FAILED = -1,
};

struct PipeStreamData
{
	void* _self;
	// Held; the connection's Url.
	UrlObject* _url;
	// -1: none, also after Close.
	Int32 _read;
	// Two descriptors, since each direction has its own: a named pair uses two FIFOs, an anonymous
	// pipe the two ends of one pipe.
	Int32 _write;
	// NUL-terminated UTF-8 (FreePlatformText); null for an anonymous pipe.
	char* _stcPath;
	// Both paths are owned here: ClosePipe or DestructPipe frees them, whichever comes first, and
	// FreePath nulls them so that the other finds nothing to free.
	char* _ctsPath;
	// True once this stream has made both FIFOs. ClosePipe unlinks on this flag, so a joining side
	// leaves the files to their creator.
	Bool _created;
	Int32 _state;
};

struct StandardStreamData
{
	void* _self;
	// 0, 1 or 2, put in by OpenStandard after construction; -1 until then. The descriptor belongs
	// to the process, not to the stream.
	Int32 _handle;
};

struct NoData
{
	// Null after construction, and needed by ConnectionUrl, which calls the connection object
	// through it.
	void* _self;
};

PipeStreamData* PipeOf(void* data)
{
	return static_cast<PipeStreamData*>(data);
}

StandardStreamData* StandardOf(void* data)
{
	return static_cast<StandardStreamData*>(data);
}

ErrorMarker NotImplemented(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

ErrorMarker InvalidHandle(const SourceLocation* location)
{
	return IllegalStateError(location, GetStringLiteral("Invalid handle."));
}

ErrorMarker ShortWrite(const SourceLocation* location, const UrlObject* url)
{
	return IoError(location, url, GetStringLiteral("Could not write requested number of bytes."));
}

// "<before><path><after>" as an I/O error of the Url with the errno cause.
ErrorMarker PathError(const SourceLocation* location, const UrlObject* url, const char* before, const char* path, const char* after, int code)
{
	// The errno value comes in as a parameter because building this text may itself change errno.
	// A null message is passed on and just not released.
	String* message = TextBuilder().Add(before).Add(path).Add(after).Take();
	const ErrorMarker error = IoErrnoError(location, url, code, message);
	if (message)
		ReleaseStringRef(message);
	return error;
}

// A new Url of the text, for the errors of streams that keep none.
class TextUrl
{
public:
	explicit TextUrl(const char* text) : _url(AllocUrl(TARVO_SOURCE_LOCATION))
	{
		String* s = TextBuilder().Add(text).Take();
		// A failed text or a failed parse drops the half-made Url, so Get gives either a complete
		// Url or null.
		if (_url && (!s || SetUrlFromText(_url, s, false)))
		{
			ReleaseUrlRef(_url);
			_url = nullptr;
		}
		if (s)
			ReleaseStringRef(s);
	}
	// A copy would release the same reference a second time.
	TextUrl(const TextUrl&) = delete;
	TextUrl& operator=(const TextUrl&) = delete;
	~TextUrl()
	{
		if (_url)
			ReleaseUrlRef(_url);
	}
	const UrlObject* Get() const { return _url; }

private:
	UrlObject* _url;
};

void CloseHandle(Int32& handle)
{
	if (handle >= 0)
		close(handle);
	// Resetting to -1 makes a second close a no-op; without it a later call could close a
	// descriptor number that the process has reused for something else.
	handle = -1;
}

// Pipe stream ------------------------------------------------------------------------

void ConstructPipe(void* data)
{
	// READY with both descriptors at -1 means "nothing to open, nothing there": until InitPipe has
	// run, LazyOpen answers with the invalid handle error.
	new (data) PipeStreamData{nullptr, nullptr, -1, -1, nullptr, nullptr, false, READY};
}

void FreePath(char*& path)
{
	if (path)
		FreePlatformText(path);
	path = nullptr;
}

// Neither closes nor removes anything: that is Close's.
void DestructPipe(void* data)
{
	PipeStreamData* self = PipeOf(data);
	FreePath(self->_stcPath);
	FreePath(self->_ctsPath);
	if (self->_url)
		ReleaseUrlRef(self->_url);
	self->~PipeStreamData();
}

// One FIFO end. Links are never followed, and only a FIFO of our own user is
// accepted (a root joining side takes any owner's), so a planted file or
// link under the name cannot be read or written through.
int OpenFifo(const char* path, int mode, Bool anyOwner)
{
	const int handle = open(path, mode | O_NOFOLLOW | O_CLOEXEC);
	if (handle < 0)
		return -1;
	// The check looks at the opened descriptor and not at the path, so it judges the very file
	// that will be used even if the name is changed in between.
	struct stat status = {};
	if (fstat(handle, &status) != 0 || !S_ISFIFO(status.st_mode) || (!anyOwner && status.st_uid != geteuid()))
	{
		close(handle);
		// Set after close, which may change errno itself; OpenFailed reads it next.
		errno = EACCES;
		return -1;
	}
	return handle;
}

ErrorMarker OpenFailed(PipeStreamData* self, const char* path)
{
	// Read first, before any other call can overwrite it.
	const int code = errno;
	// FAILED is final: later calls reach the default case of LazyOpen and do not try again. An end
	// that was already opened stays open until ClosePipe.
	self->_state = FAILED;
	return PathError(TARVO_SOURCE_LOCATION, self->_url, "Open ", path, " failed.", code);
}

// Both sides open ".cts" first, so their blocking opens meet in pairs.
ErrorMarker LazyOpen(PipeStreamData* self)
{
	// An open of one FIFO end blocks until the other end is opened too. The creator waits on
	// ".cts" for reading until the joiner opens it for writing, and then both go on to ".stc". If
	// one side began with ".stc", each would wait for a partner that is itself waiting on the
	// other file.
	switch (self->_state)
	{
	case CREATING_SIDE_PENDING:
		self->_read = OpenFifo(self->_ctsPath, O_RDONLY, false);
		if (self->_read < 0)
			return OpenFailed(self, self->_ctsPath);
		self->_write = OpenFifo(self->_stcPath, O_WRONLY, false);
		if (self->_write < 0)
			return OpenFailed(self, self->_stcPath);
		break;
	case JOINING_SIDE_PENDING:
	{
		const Bool anyOwner = geteuid() == 0;
		self->_write = OpenFifo(self->_ctsPath, O_WRONLY, anyOwner);
		if (self->_write < 0)
			return OpenFailed(self, self->_ctsPath);
		self->_read = OpenFifo(self->_stcPath, O_RDONLY, anyOwner);
		if (self->_read < 0)
			return OpenFailed(self, self->_stcPath);
		break;
	}
	case READY:
		break;
	default:
		// FAILED ends here.
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("invalid mode."));
	}
	self->_state = READY;
	// For a READY stream this is the whole test. It catches a stream that was closed after
	// opening, as ClosePipe sets the descriptors to -1 but leaves the state alone.
	if (self->_read < 0 || self->_write < 0)
		return InvalidHandle(TARVO_SOURCE_LOCATION);
	return nullptr;
}

ErrorMarker ClosePipe(void* data)
{
	PipeStreamData* self = PipeOf(data);
	CloseHandle(self->_read);
	CloseHandle(self->_write);
	for (char** path : {&self->_stcPath, &self->_ctsPath})
	{
		// Unlinking needs the path, so it comes before FreePath. A second Close finds null paths
		// and does nothing.
		if (*path && self->_created)
			unlink(*path);
		FreePath(*path);
	}
	return nullptr;
}

// A readiness flag (1 or 0), not a byte count.
Result<Int> PipeBytesAvailable(void* data)
{
	PipeStreamData* self = PipeOf(data);
	// Even this query opens a pending named pipe, so the first call can block until the other side
	// arrives.
	if (ErrorMarker error = LazyOpen(self))
		return {error, 0};
	pollfd request{self->_read, POLLIN, 0};
	// Waits at most one millisecond. A timeout, a failed poll and a hang-up without data left all
	// give 0, so 0 does not tell whether more will come.
	const int ready = poll(&request, 1, 1);
	return {nullptr, ready > 0 && (request.revents & POLLIN) ? 1 : 0};
}

// One read: fewer bytes than asked may come mid-data; 0 only at the end.
Result<Int> PipeReadEOS(void* data, void* buffer, Int count)
{
	PipeStreamData* self = PipeOf(data);
	if (ErrorMarker error = LazyOpen(self))
		return {error, 0};
	// Blocks while the pipe is empty and some write end is open. An anonymous pipe's stream holds
	// its own write end, so the end of data is not seen before that is closed.
	const ssize_t got = read(self->_read, buffer, size_t(count));
	if (got < 0)
		return {IoErrnoError(TARVO_SOURCE_LOCATION, self->_url, errno), 0};
	return {nullptr, Int(got)};
}

ErrorMarker SkipNotImplemented(void*, Int)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

ErrorMarker FlushNotImplemented(void*)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

// Makes a single write call and treats a partial one as an error. With 4096 bytes asked and 1000
// taken the caller gets the short write error, yet those 1000 bytes are already on their way, so
// repeating the whole buffer would send them twice. A count of 0 that writes 0 bytes succeeds.
ErrorMarker WriteOnce(int handle, const void* buffer, Int count, const UrlObject* url)
{
	const ssize_t written = write(handle, buffer, size_t(count));
	if (written < 0)
		return IoErrnoError(TARVO_SOURCE_LOCATION, url, errno);
	if (written != count)
		return ShortWrite(TARVO_SOURCE_LOCATION, url);
	return nullptr;
}

ErrorMarker PipeWrite(void* data, const void* buffer, Int count)
{
	PipeStreamData* self = PipeOf(data);
	if (ErrorMarker error = LazyOpen(self))
		return error;
	return WriteOnce(self->_write, buffer, count, self->_url);
}

// Gives the bare field without LazyOpen: -1 for a named pipe before its first use and for any pipe
// after Close. The stream keeps ownership, so ClosePipe will close the descriptor under whoever
// borrowed it.
Int32 GetReadHandle(void* data)
{
	return PipeOf(data)->_read;
}

Int32 GetWriteHandle(void* data)
{
	return PipeOf(data)->_write;
}

// The Url's Bool under PIPE_CREATE; anything else is false.
Bool AsksToCreate(const UrlObject* url)
{
	const DataType* keyType = GetDeclaredType(declaredInt32Type);
	const DataType* boolType = GetDeclaredType(boolDataType);
	if (!keyType || !boolType)
		return false;
	// Set takes the address of the value, so the constant needs a variable of exactly the key
	// type.
	const Int32 keyValue = PIPE_CREATE;
	Data key;
	if (key.Set(keyType, &keyValue))
		return false;
	const Result<Data> found = GetUrlData(url, key, nullptr);
	if (found._error)
		return false;
	// Null when the entry gives no Bool, which then counts as not asking.
	const auto* value = static_cast<const Bool*>(found._value.GetTypedPtr(boolType));
	return value && *value;
}

// "/tmp/<name><suffix>" as UTF-8, or the error.
Result<char*> FifoPath(const String* name, const char* suffix)
{
	// With the name "job" and the suffix ".cts" this is "/tmp/job.cts". The caller owns the
	// returned path and frees it with FreePath.
	String* text = TextBuilder().Add("/tmp/").Add(name).Add(suffix).Take();
	if (!text)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	char* path = ConvertStringToCFString(text);
	// The text is released right after the conversion, before the null check, so both outcomes let
	// it go.
	ReleaseStringRef(text);
	if (!path)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	return {nullptr, path};
}

// A String carries its length and may hold a zero character, whereas a C path ends at the first
// one: "a", NUL, "b" would become "/tmp/a" and lose its suffix as well.
Bool HoldsNul(const String* name)
{
	for (Int i = 0; i < LengthOf(name); ++i)
		if (CharAt(name, i) == 0)
			return true;
	return false;
}

ErrorMarker InitNamedPipe(PipeStreamData* self, const String* name)
{
	// Reads the stream's stored Url, so InitPipe has to store it before calling this method.
	const Bool create = AsksToCreate(self->_url);
	Result<char*> stc = FifoPath(name, ".stc");
	if (stc._error)
		return stc._error;
	// Stored in the stream at once: if a later step fails, the destructor frees it.
	self->_stcPath = stc._value;
	Result<char*> cts = FifoPath(name, ".cts");
	if (cts._error)
		return cts._error;
	self->_ctsPath = cts._value;
	// A NUL would cut the path short: refused, never opened or made elsewhere.
	if (HoldsNul(name))
		return create ? PathError(TARVO_SOURCE_LOCATION, self->_url, "Could not create pipe ", self->_stcPath, ".", EINVAL)
					  : PathError(TARVO_SOURCE_LOCATION, self->_url, "Open ", self->_ctsPath, " failed.", EINVAL);
	if (!create)
	{
		// The joining side touches no file here. A missing FIFO is reported by the first read,
		// write or availability query, not by opening the stream.
		self->_state = JOINING_SIDE_PENDING;
		return nullptr;
	}
	// mkfifo never replaces anything, links included.
	for (const char* path : {self->_stcPath, self->_ctsPath})
		if (mkfifo(path, 0600) != 0)
			return PathError(TARVO_SOURCE_LOCATION, self->_url, "Could not create pipe ", path, ".", errno);
	// Set after both mkfifo calls have succeeded. When the name already exists, mkfifo fails and
	// this stays false, so Close cannot remove a pair that another stream made.
	self->_created = true;
	self->_state = CREATING_SIDE_PENDING;
	return nullptr;
}

ErrorMarker InitAnonymousPipe(PipeStreamData* self)
{
	int ends[2] = {-1, -1};
	if (pipe2(ends, O_CLOEXEC) != 0)
	{
		const TextUrl url("pipe:///");
		return IoErrnoError(TARVO_SOURCE_LOCATION, url.Get(), errno);
	}
	// pipe2 puts the read end first. The state remains READY from construction, so LazyOpen has
	// nothing to open and just checks the two descriptors.
	self->_read = ends[0];
	self->_write = ends[1];
	return nullptr;
}

ErrorMarker InitPipe(PipeStreamData* self, const UrlObject* url)
{
	// Comes first because the named branch looks up PIPE_CREATE in the stored Url and the errors
	// of both FIFO steps name it.
	StoreUrl(&self->_url, const_cast<UrlObject*>(url));
	String* name = GetUrlName(url);
	const ErrorMarker error = LengthOf(name) == 0 ? InitAnonymousPipe(self) : InitNamedPipe(self, name);
	if (name)
		ReleaseStringRef(name);
	return error;
}

// Standard streams ------------------------------------------------------------------

void ConstructStandard(void* data)
{
	new (data) StandardStreamData{nullptr, -1};
}

// Descriptors 0, 1 and 2 are shared by the whole process; closing one would let the next open take
// its number. The stream itself stays usable after Close.
ErrorMarker CloseNothing(void*)
{
	return nullptr;
}

// A fixed 0 that says nothing about the input: StdinReadEOS may still deliver bytes or wait for
// them.
Result<Int> NothingAvailable(void*)
{
	return {nullptr, 0};
}

Result<Int> StdinReadEOS(void* data, void* buffer, Int count)
{
	const Int32 handle = StandardOf(data)->_handle;
	if (handle < 0)
		return {InvalidHandle(TARVO_SOURCE_LOCATION), 0};
	const ssize_t got = read(handle, buffer, size_t(count));
	if (got < 0)
	{
		// Saved before the Url is built, as its allocations may change errno.
		const int code = errno;
		const TextUrl url("stdin:///");
		return {IoErrnoError(TARVO_SOURCE_LOCATION, url.Get(), code), 0};
	}
	return {nullptr, Int(got)};
}

// The Url text is a template argument, so one body serves both outputs and errors name the right
// stream. Such an argument must be an array with static storage, hence STDOUT_URL and STDERR_URL
// instead of literals.
template <const char* URL_TEXT>
ErrorMarker StandardWrite(void* data, const void* buffer, Int count)
{
	const Int32 handle = StandardOf(data)->_handle;
	if (handle < 0)
		return InvalidHandle(TARVO_SOURCE_LOCATION);
	const ssize_t written = write(handle, buffer, size_t(count));
	if (written == count)
		return nullptr;
	// Meaningful just for a negative result; a short write sets no errno and takes the other
	// branch below. The Url is built on the failure path alone.
	const int code = errno;
	const TextUrl url(URL_TEXT);
	return written < 0 ? IoErrnoError(TARVO_SOURCE_LOCATION, url.Get(), code) : ShortWrite(TARVO_SOURCE_LOCATION, url.Get());
}

// Each write goes straight to the descriptor and this stream keeps no buffer, so there is nothing
// to flush.
ErrorMarker FlushNothing(void*)
{
	return nullptr;
}

constexpr char STDOUT_URL[] = "stdout:///";
constexpr char STDERR_URL[] = "stderr:///";

// Method blocks: empty entries are the input-stream base class's.
const MethodSlot pipeBaseMethods[] = {nullptr, nullptr, AsMethodSlot(&ClosePipe), nullptr, nullptr, nullptr};
// The order of the entries is the order of the interface's methods, here and in the tables below;
// a swapped pair would still compile, because AsMethodSlot drops the function types.
const MethodSlot pipeInputMethods[] = {AsMethodSlot(&PipeBytesAvailable), AsMethodSlot(&PipeReadEOS), AsMethodSlot(&SkipNotImplemented)};
const MethodSlot pipeOutputMethods[] = {AsMethodSlot(&PipeWrite), AsMethodSlot(&FlushNotImplemented)};
const MethodSlot pipeHandleMethods[] = {AsMethodSlot(&GetReadHandle), AsMethodSlot(&GetWriteHandle)};
const MethodSlot standardBaseMethods[] = {nullptr, nullptr, AsMethodSlot(&CloseNothing), nullptr, nullptr, nullptr};
const MethodSlot stdinMethods[] = {AsMethodSlot(&NothingAvailable), AsMethodSlot(&StdinReadEOS), AsMethodSlot(&SkipNotImplemented)};
const MethodSlot stdoutMethods[] = {AsMethodSlot(&StandardWrite<STDOUT_URL>), AsMethodSlot(&FlushNothing)};
const MethodSlot stderrMethods[] = {AsMethodSlot(&StandardWrite<STDERR_URL>), AsMethodSlot(&FlushNothing)};

const ComponentMethods pipeBlocks[] = {
	{&baseStreamInterfaceDeclaration, pipeBaseMethods, Int(std::size(pipeBaseMethods))},
	{&inputStreamInterfaceDeclaration, pipeInputMethods, Int(std::size(pipeInputMethods))},
	{&outputStreamInterfaceDeclaration, pipeOutputMethods, Int(std::size(pipeOutputMethods))},
	{&ioPipeInOutputStreamInterfaceDeclaration, pipeHandleMethods, Int(std::size(pipeHandleMethods))},
};
const ComponentMethods stdinBlocks[] = {
	{&baseStreamInterfaceDeclaration, standardBaseMethods, Int(std::size(standardBaseMethods))},
	{&inputStreamInterfaceDeclaration, stdinMethods, Int(std::size(stdinMethods))},
};
const ComponentMethods stdoutBlocks[] = {
	{&baseStreamInterfaceDeclaration, standardBaseMethods, Int(std::size(standardBaseMethods))},
	{&outputStreamInterfaceDeclaration, stdoutMethods, Int(std::size(stdoutMethods))},
};
const ComponentMethods stderrBlocks[] = {
	{&baseStreamInterfaceDeclaration, standardBaseMethods, Int(std::size(standardBaseMethods))},
	{&outputStreamInterfaceDeclaration, stderrMethods, Int(std::size(stderrMethods))},
};

// Five interfaces but four method blocks in pipeBlocks: the combined input and output interface
// has no block of its own. This is why DefineScheme takes the two counts separately.
const ObjectInterfaceDeclaration* const pipeInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration,
	&outputStreamInterfaceDeclaration, &inOutputStreamInterfaceDeclaration, &ioPipeInOutputStreamInterfaceDeclaration};
const ObjectInterfaceDeclaration* const stdinInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration};
const ObjectInterfaceDeclaration* const standardOutputInterfaces[] = {&baseStreamInterfaceDeclaration, &outputStreamInterfaceDeclaration};

// One scheme's stream, connection and handler.
struct Scheme
{
	ComponentDefinition _streamComponent;
	ClassDefinition _streamClass;
	ComponentDefinition _connectionComponent;
	ClassDefinition _connectionClass;
	ComponentDefinition _handlerComponent;
	ClassDefinition _handlerClass;
	IoHandlerEntry _entry;
};

// The values index schemes, SCHEME_IDS and the connection and handler tables, so a new scheme
// needs its row at the same position in each of them and a larger array size.
enum SCHEME : Int
{
	PIPE = 0,
	STDIN = 1,
	STDOUT = 2,
	STDERR = 3,
};

// Static storage matters: the definitions are registered by address and used by later opens.
Scheme schemes[4]{};

// A new stream object of the scheme's class and its component's data.
template <typename DATA>
Result<void*> NewStream(Scheme& scheme, DATA*& data)
{
	const Result<void*> created = NewObjectOf(scheme._streamClass._class);
	if (created._error)
		return created;
	// The component's data lies at an offset inside the object, which the object's method table
	// knows. The lookup relies on DefineScheme having built the stream class with this same
	// component. On a failed creation data is left as the caller set it.
	const ComponentInfo* info = FindInterfaceEntry(GetMTable(created._value), &scheme._streamComponent);
	data = reinterpret_cast<DATA*>(static_cast<char*>(created._value) + info->_offset);
	return created;
}

const UrlObject* ConnectionUrl(void* data)
{
	// The connection data keeps no Url. It is asked from the object through its interface, which
	// reaches the base class's method because connectionSlots leaves that entry empty.
	return CallObjectFunction<IoConnectionMethods::GetUrlMethod, UrlObject* const&>(static_cast<NoData*>(data)->_self,
		ioConnectionInterfaceDeclaration, IoConnectionMethods::GET_URL, nullptr);
}

Result<InOutputStreamInterface*> OpenPipe(void* data, OPENSTREAMFLAGS)
{
	PipeStreamData* pipe = nullptr;
	const Result<void*> stream = NewStream(schemes[PIPE], pipe);
	if (stream._error)
		return {stream._error, nullptr};
	if (ErrorMarker error = InitPipe(pipe, ConnectionUrl(data)))
	{
		// The stream is not handed out, so its one reference is dropped here, and whatever
		// InitPipe had stored goes with it.
		ReleaseObjectRef(stream._value);
		return {error, nullptr};
	}
	return {nullptr, static_cast<InOutputStreamInterface*>(stream._value)};
}

template <SCHEME S, Int32 HANDLE, typename STREAM>
Result<STREAM*> OpenStandard(void*, OPENSTREAMFLAGS)
{
	StandardStreamData* standard = nullptr;
	const Result<void*> stream = NewStream(schemes[S], standard);
	if (stream._error)
		return {stream._error, nullptr};
	// Nothing is opened: every call makes a new stream object over the same descriptor, so two
	// stdin streams take bytes from one shared input.
	standard->_handle = HANDLE;
	return {nullptr, static_cast<STREAM*>(stream._value)};
}

// Only the slot of the scheme's one way to open; the rest is the base class's.
struct ConnectionSlots
{
	// Wrapped in a struct because a function cannot return a plain array.
	MethodSlot _methods[IoConnectionMethods::COUNT];
};

constexpr ConnectionSlots ConnectionOpening(Int slot, MethodSlot open)
{
	ConnectionSlots slots{};
	slots._methods[slot] = open;
	return slots;
}

const ConnectionSlots connectionSlots[4] = {
	ConnectionOpening(IoConnectionMethods::OPEN_IN_OUTPUT_STREAM, reinterpret_cast<MethodSlot>(&OpenPipe)),
	ConnectionOpening(IoConnectionMethods::OPEN_INPUT_STREAM, reinterpret_cast<MethodSlot>(&OpenStandard<STDIN, 0, InputStreamInterface>)),
	ConnectionOpening(IoConnectionMethods::OPEN_OUTPUT_STREAM, reinterpret_cast<MethodSlot>(&OpenStandard<STDOUT, 1, OutputStreamInterface>)),
	ConnectionOpening(IoConnectionMethods::OPEN_OUTPUT_STREAM, reinterpret_cast<MethodSlot>(&OpenStandard<STDERR, 2, OutputStreamInterface>)),
};
const ComponentMethods connectionBlocks[4][1] = {
	{{&ioConnectionInterfaceDeclaration, connectionSlots[PIPE]._methods, IoConnectionMethods::COUNT}},
	{{&ioConnectionInterfaceDeclaration, connectionSlots[STDIN]._methods, IoConnectionMethods::COUNT}},
	{{&ioConnectionInterfaceDeclaration, connectionSlots[STDOUT]._methods, IoConnectionMethods::COUNT}},
	{{&ioConnectionInterfaceDeclaration, connectionSlots[STDERR]._methods, IoConnectionMethods::COUNT}},
};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};

void ConstructNoData(void* data)
{
	new (data) NoData{nullptr};
}

// The handler has no data of its own, so the template argument is what tells the four handlers
// apart.
template <SCHEME S>
Result<void*> OpenConnection(void*, const UrlObject* url)
{
	return NewIoConnection(schemes[S]._connectionClass._class, url);
}

// The sixth entry, index 5, opens a connection; the five before it are left empty.
const MethodSlot handlerMethods[4][6] = {
	{nullptr, nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenConnection<PIPE>)},
	{nullptr, nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenConnection<STDIN>)},
	{nullptr, nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenConnection<STDOUT>)},
	{nullptr, nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenConnection<STDERR>)},
};
const ComponentMethods handlerBlocks[4][1] = {
	{{&ioHandlerInterfaceDeclaration, handlerMethods[PIPE], 6}},
	{{&ioHandlerInterfaceDeclaration, handlerMethods[STDIN], 6}},
	{{&ioHandlerInterfaceDeclaration, handlerMethods[STDOUT], 6}},
	{{&ioHandlerInterfaceDeclaration, handlerMethods[STDERR], 6}},
};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};

// Registration ----------------------------------------------------------------------

struct SchemeIds
{
	const char* _scheme;
	const char* _stream;
	const char* _connection;
	const char* _handler;
};

// Rows follow the order of SCHEME. The stream, connection and handler ids each name both a
// component and the class built from it.
constexpr SchemeIds SCHEME_IDS[4] = {
	{"pipe", "net.tarvo.io.inoutputstream.pipe.IoPipeInOutputStream", "net.tarvo.io.connection.pipe.IoConnectionPipeImpl",
		"net.tarvo.io.handler.pipe.IoPipeHandler"},
	{"stdin", "net.tarvo.io.inoutputstream.stdin.IoStdinInputStream", "net.tarvo.io.connection.stdin.IoConnectionStdinImpl",
		"net.tarvo.io.handler.stdin.IoStdinHandler"},
	{"stdout", "net.tarvo.io.inoutputstream.stdout.IoStdoutOutputStream", "net.tarvo.io.connection.stdout.IoConnectionStdoutImpl",
		"net.tarvo.io.handler.stdout.IoStdoutHandler"},
	{"stderr", "net.tarvo.io.inoutputstream.stderr.IoStderrOutputStream", "net.tarvo.io.connection.stderr.IoConnectionStderrImpl",
		"net.tarvo.io.handler.stderr.IoStderrHandler"},
};

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.UrlInterface#1", "tarvo/url"},
	{false, "tarvo.IoErrorObject", "tarvo/iostreams"},
	// The handlers are singletons, held through the weak-reference services.
	{true, "tarvo.WeakRefServices#1", "tarvo/weakrefservices"},
	{false, INPUT_STREAM_BASE_CLASS_ID, "tarvo/iostreams"},
	{false, IO_CONNECTION_BASE_CLASS_ID, "tarvo/ioconnection"},
	{false, IO_HANDLER_BASE_CLASS_ID, "tarvo/iohandler"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
// The three base declarations are passed by address to DefineClass, so they must be registered
// before the first DefineScheme call.
ObjectDeclaration inputBase{};
ObjectDeclaration connectionBase{};
ObjectDeclaration handlerBase{};

template <Int INTERFACES, Int BLOCKS>
void DefineScheme(SCHEME s, const ComponentSteps& streamSteps, Int streamSize, Int streamAlignment,
	const ObjectInterfaceDeclaration* const (&streamInterfaces)[INTERFACES], const ComponentMethods (&streamBlocks)[BLOCKS])
{
	Scheme& scheme = schemes[s];
	const SchemeIds& ids = SCHEME_IDS[s];
	// In each pair the component is defined before the class that takes it. The interface count is
	// passed explicitly since it can exceed the number of blocks, as it does for the pipe.
	DefineKernelComponent(scheme._streamComponent, ids._stream, &PRIVATE_TARVO_UNIT, streamSteps, streamSize, streamAlignment, streamInterfaces,
		streamBlocks, BLOCKS, INTERFACES);
	DefineClass(scheme._streamClass, ids._stream, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &scheme._streamComponent, &inputBase);
	DefineKernelComponent(scheme._connectionComponent, ids._connection, &PRIVATE_TARVO_UNIT, {&ConstructNoData, nullptr, nullptr, nullptr, nullptr},
		Int(sizeof(NoData)), Int(alignof(NoData)), connectionInterfaces, connectionBlocks[s]);
	DefineClass(scheme._connectionClass, ids._connection, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &scheme._connectionComponent, &connectionBase);
	// Handlers hold no data, hence no steps, size 0 and alignment 1.
	DefineKernelComponent(scheme._handlerComponent, ids._handler, &PRIVATE_TARVO_UNIT, {}, 0, 1, handlerInterfaces, handlerBlocks[s]);
	DefineClass(scheme._handlerClass, ids._handler, &PRIVATE_TARVO_UNIT, CLASSKIND::SINGLETON, &scheme._handlerComponent, &handlerBase);
	DefineIoHandlerEntry(scheme._entry, ids._scheme, ids._handler, &PRIVATE_TARVO_UNIT);
}

// The step receives no component, so the template argument supplies the one to report. Copying is
// refused: two pipe streams with the same descriptors and paths would each close and free them.
template <SCHEME S>
ErrorMarker CopyStream(void*, const void*, Int)
{
	return ReportCopyNotImplemented(schemes[S]._streamComponent);
}

// Runs during static initialisation. Within one source file such objects are initialised from top
// to bottom, so this one has to stay below the tables and records it uses.
const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	RegisterModuleDeclarationByName(&inputBase, EntityBase::KIND::OBJECT, INPUT_STREAM_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	RegisterModuleDeclarationByName(&connectionBase, EntityBase::KIND::OBJECT, IO_CONNECTION_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	RegisterModuleDeclarationByName(&handlerBase, EntityBase::KIND::OBJECT, IO_HANDLER_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineScheme(PIPE, {&ConstructPipe, &DestructPipe, nullptr, nullptr, &CopyStream<PIPE>}, Int(sizeof(PipeStreamData)),
		Int(alignof(PipeStreamData)), pipeInterfaces, pipeBlocks);
	// No destructor step for the standard streams: their data is a pointer and a number that they
	// do not own.
	DefineScheme(STDIN, {&ConstructStandard, nullptr, nullptr, nullptr, &CopyStream<STDIN>}, Int(sizeof(StandardStreamData)),
		Int(alignof(StandardStreamData)), stdinInterfaces, stdinBlocks);
	DefineScheme(STDOUT, {&ConstructStandard, nullptr, nullptr, nullptr, &CopyStream<STDOUT>}, Int(sizeof(StandardStreamData)),
		Int(alignof(StandardStreamData)), standardOutputInterfaces, stdoutBlocks);
	DefineScheme(STDERR, {&ConstructStandard, nullptr, nullptr, nullptr, &CopyStream<STDERR>}, Int(sizeof(StandardStreamData)),
		Int(alignof(StandardStreamData)), standardOutputInterfaces, stderrBlocks);
	return true;
}();

} // namespace

} // namespace tarvo
