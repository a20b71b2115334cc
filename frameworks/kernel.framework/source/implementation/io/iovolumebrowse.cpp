// "tarvo.IoVolumeBrowseClass": the mounted volumes, each as the "file" Url
// of its mount point with its name as extra data. The mount table is read
// once per enumeration (Init or Reset) and handed out in the byte order of
// the mount points.
#include "implementation/io/iovolumebrowse.h"

#include <iterator>
#include <new>

#include "implementation/io/iobases.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/usedentities.h"
#include "sys_linux/mounttable.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/stringfrontends.h"

// Init holds the connection and runs through Reset into GetNext, so a fresh iterator already
// stands on its first volume. GetNext walks an index over the volumes read from the mount table
// and stores the Url and name of the one it reaches. HasEntry tells whether that step succeeded,
// and GetCurrentPath and GetExtraData hand out what was stored. The class is registered during
// static initialization, and OpenVolumeBrowseIterator makes its instances.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using Methods = IoBrowseMethods;

struct VolumeBrowseData
{
	void* _self;
	MountedVolumes _volumes;
	// The next volume to hand out.
	Int _next;
	// False until the table is read for this enumeration.
	Bool _enumerating;
	Bool _hasEntry;
	// Kept, not used.
	GETBROWSEITERATORFLAGS _browseFlags;
	// Held.
	void* _connection;
	UrlObject* _base;
	// This Url and the name below are not cleared at the end or on an error, so they may belong to
	// an earlier volume; they count only while _hasEntry is true.
	UrlObject* _current;
	String* _name;
};

VolumeBrowseData* DataOf(void* data)
{
	return static_cast<VolumeBrowseData*>(data);
}

ComponentDefinition volumeBrowseComponent{};

void Construct(void* data)
{
	// The values follow the order of the fields, so a new field needs its value at the same place
	// here.
	new (data) VolumeBrowseData{nullptr, {}, 0, false, false, GETBROWSEITERATORFLAGS::NONE, nullptr, nullptr, nullptr, nullptr};
}

void Destruct(void* data)
{
	VolumeBrowseData* self = DataOf(data);
	StoreUrl(&self->_base, nullptr);
	StoreUrl(&self->_current, nullptr);
	StoreString(&self->_name, nullptr);
	if (self->_connection)
		ReleaseObjectRef(self->_connection);
	// The object was built by placement new, so its destructor is called by hand; this also ends
	// _volumes.
	self->~VolumeBrowseData();
}

// _enumerating is set only after a successful read, so after a failure the next GetNext tries the
// table again.
ErrorMarker ReadVolumes(VolumeBrowseData* self)
{
	switch (self->_volumes.Read())
	{
	case MountedVolumes::RESULT::OK:
		self->_enumerating = true;
		self->_next = 0;
		return nullptr;
	case MountedVolumes::RESULT::CANNOT_READ:
		return UnknownError(TARVO_SOURCE_LOCATION, GetStringLiteral("Browse Volumes failed."));
	case MountedVolumes::RESULT::OUT_OF_MEMORY:
		break;
	}
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

ErrorMarker GetNext(void* data)
{
	VolumeBrowseData* self = DataOf(data);
	// Cleared first and set only in the last step, so every early return, error or end, leaves no
	// entry.
	self->_hasEntry = false;
	if (!self->_enumerating)
	{
		if (ErrorMarker error = ReadVolumes(self))
			return error;
	}
	// At the end it stays there until Reset.
	if (self->_next >= self->_volumes.GetCount())
		return nullptr;
	// The index moves on before the Url is made, so a volume that fails is passed over by the next
	// call. With three volumes the calls take 0, 1 and 2; then _next equals the count and further
	// calls succeed without an entry.
	const Int index = self->_next++;
	String* path = nullptr;
	if (!AppendTextToString(path, self->_volumes.GetPath(index)))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	const Result<UrlObject*> url = MakeFileUrlOfSystemPath(path);
	ReleaseStringRef(path);
	if (url._error)
		return url._error;
	// The field keeps a reference of its own, so the one that came with the new Url is given back.
	StoreUrl(&self->_current, url._value);
	ReleaseUrlRef(url._value);
	String* name = nullptr;
	if (!AppendTextToString(name, self->_volumes.GetName(index)))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	StoreString(&self->_name, name);
	ReleaseStringRef(name);
	self->_hasEntry = true;
	return nullptr;
}

// Dropping the old list and the flag makes GetNext read the mount table afresh, so volumes mounted
// or unmounted since then are noticed. _next goes back to 0 in ReadVolumes.
ErrorMarker Reset(void* data)
{
	VolumeBrowseData* self = DataOf(data);
	self->_hasEntry = false;
	self->_enumerating = false;
	self->_volumes.Clear();
	return GetNext(data);
}

// An error of the first read comes back as Init's own result.
ErrorMarker Init(void* data, IoConnectionObject* connection, GETBROWSEITERATORFLAGS flags)
{
	VolumeBrowseData* self = DataOf(data);
	self->_browseFlags = flags;
	HoldBrowseConnection(&self->_connection, &self->_base, connection);
	return Reset(data);
}

// Returns the field itself without adding a reference, unlike GetCurrentPath: a caller that needs
// the Url beyond the iterator's life must take its own.
UrlObject* const& GetBasePath(void* data)
{
	return DataOf(data)->_base;
}

Bool HasEntry(void* data)
{
	return DataOf(data)->_hasEntry;
}

// The caller owns the added reference; null until a first volume has been stored.
UrlObject* GetCurrentPath(void* data)
{
	UrlObject* url = DataOf(data)->_current;
	if (url)
		AddReference(url);
	return url;
}

// Each entry is a mount point and so a directory; no state is consulted.
IOBROWSEFLAGS IoGetFlags(void*)
{
	return IOBROWSEFLAGS::IS_DIRECTORY;
}

// Of the browsed Url, not of the volume.
Result<IOATTRIBUTES> IoGetAttributes(void* data)
{
	return Url(DataOf(data)->_base).IoGetAttributes();
}

String* GetExtraData(void* data)
{
	String* name = DataOf(data)->_name;
	if (name)
		AddReference(name);
	return name;
}

// No time and no size (empty slots): the base class's answers.
const MethodSlot browseMethods[] = {AsMethodSlot(&Init), AsMethodSlot(&GetBasePath), AsMethodSlot(&Reset), AsMethodSlot(&GetNext),
	AsMethodSlot(&HasEntry), AsMethodSlot(&GetCurrentPath), AsMethodSlot(&IoGetFlags), AsMethodSlot(&IoGetAttributes),
	nullptr, nullptr, AsMethodSlot(&GetExtraData)};
// Catches a missing or surplus slot, but not two slots in the wrong order.
static_assert(std::size(browseMethods) == Methods::COUNT);
const ComponentMethods browseBlocks[] = {{&ioBrowseInterfaceDeclaration, browseMethods, Int(std::size(browseMethods))}};
const ObjectInterfaceDeclaration* const browseInterfaces[] = {&ioBrowseInterfaceDeclaration};

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.UrlInterface#1", "tarvo/url"},
	{false, IO_BROWSE_BASE_CLASS_ID, "tarvo/iobrowse"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ObjectDeclaration browseBaseDeclaration{};
ClassDefinition volumeBrowseClass{};

const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	// Size and alignment describe the room in which Construct places its data. The component comes
	// before the class that names it.
	DefineKernelComponent(volumeBrowseComponent, VOLUME_BROWSE_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&Construct, &Destruct, nullptr, nullptr, &CopyNotImplemented<&volumeBrowseComponent>}, Int(sizeof(VolumeBrowseData)),
		Int(alignof(VolumeBrowseData)), browseInterfaces, browseBlocks);
	RegisterModuleDeclarationByName(&browseBaseDeclaration, EntityBase::KIND::OBJECT, IO_BROWSE_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(volumeBrowseClass, VOLUME_BROWSE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &volumeBrowseComponent, &browseBaseDeclaration);
	return true;
}();

} // namespace

Result<UrlObject*> MakeFileUrlOfSystemPath(const String* path)
{
	UrlObject* url = AllocUrl(TARVO_SOURCE_LOCATION);
	if (!url)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	// This is the reference the caller receives; on failure the release below gives it up again.
	AddReference(url);
	ErrorMarker error = SetUrlScheme(url, URLSCHEME_FILESYSTEM);
	if (!error)
		error = SetUrlSystemPath(url, path);
	if (!error)
		return {nullptr, url};
	ReleaseUrlRef(url);
	return {error, nullptr};
}

// Since Init already reads the mount table, an unreadable table shows up here and not at a later
// GetNext.
Result<IoBrowseObject*> OpenVolumeBrowseIterator(void* connection, GETBROWSEITERATORFLAGS flags)
{
	return NewIoBrowseIterator(volumeBrowseClass._class, connection, flags);
}

} // namespace tarvo
