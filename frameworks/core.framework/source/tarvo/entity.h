// The records that every translation unit registers during static
// initialisation. Nothing is resolved here: the kernel walks these lists
// when it starts. All records live in zero-initialised static storage.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/id.h"

namespace tarvo
{

struct TranslationUnitEntity;
struct ModuleEntity;
struct InterfaceBinding;

struct EntityBase
{
	enum class KIND : Int32
	{
		VIRTUAL_INTERFACE = 0,
		INTERFACE = 1,
		OBJECT = 2,
		COMPONENT = 3,
		TRANSLATION_UNIT = 4,
		MODULE = 5,
		INITIALIZATION = 6,
		DEPENDENCY = 7,
	};

	struct FLAGS
	{
		static constexpr UInt32 REGISTERED = 0x1;
		static constexpr UInt32 HAS_DEFAULT_IMPLEMENTATION = 0x20;
		static constexpr UInt32 DEPENDENCY_TARGET = 0x80;
		static constexpr UInt32 GENERATED_UNIT = 0x100;
		static constexpr UInt32 DEFINITION = 0x200;
		static constexpr UInt32 INLINE_BASE = 0x400;
		static constexpr UInt32 REFERENCED = 0x1000;
		static constexpr UInt32 FRAMEWORK_MODULE = 0x2000;
		static constexpr UInt32 KERNEL_MODULE = 0x4000;
		static constexpr UInt32 PROXY = 0x8000;
		static constexpr UInt32 CLASS_PROXY = 0x10000;
		// No ordinary component may follow it in a class.
		static constexpr UInt32 FINAL = 0x20000;
		static constexpr UInt32 KERNEL_STATE_MASK = 0xff0c005e;
		static constexpr int REFERENCE_KIND_SHIFT = 20;
		static constexpr UInt32 REFERENCE_KIND_MASK = UInt32(7) << REFERENCE_KIND_SHIFT;
	};

	KIND _kind;
	Id _id;
	TranslationUnitEntity* _owner;
	UInt _state;
	UInt32 _flags;
	EntityBase* _next;
	// A translation unit's module; zero for every other kind.
	void* _extra;

	const Id& GetId() const { return _id; }
	UInt32 GetFlags() const { return _flags; }
};

struct TranslationUnitEntity : EntityBase
{
	EntityBase* _definitionsHead;
	EntityBase* _definitionsTail;
	struct EntityReference* _referencesHead;
	// Kernel-owned from here on.
	EntityBase* _initializedHead;
	void* _optionalHeaders;
	TranslationUnitEntity* _nextInGroup;
	Int _groupIndex;
	Int _searchIndex;
	Int _lowLink;

	ModuleEntity* GetModule() const { return static_cast<ModuleEntity*>(_extra); }
	const Id& GetModuleId() const;
};

// Installed by the kernel when it registers the module: initialises a
// definition on behalf of the declaration whose Id is given, fills the value of
// every declaration that names it, and returns null or an error marker.
using ModuleInitializer = ErrorMarker (*)(EntityBase* definition, const Id* declarationId);

struct ModuleDependencies
{
	const Id* _ids;
	Int _count;
};

struct ModuleEntity : EntityBase
{
	TranslationUnitEntity* _unitsHead;
	EntityBase* _declarationsHead;
	struct InternedIdRegistration* _internedIds;
	ModuleInitializer _initializer;
	ModuleDependencies _dependencies;
	// Kernel-owned from here on.
	void* _stubPage;
	ModuleEntity* _nextModule;
	ModuleEntity** _listHead;
	Int _searchIndex;
	Int _lowLink;
	void* _reflectionClasses;

	ModuleInitializer GetInitializer() const { return _initializer; }
	ModuleDependencies GetDependencies() const { return _dependencies; }
	// The framework module (0x2000) with this Id in the list this module belongs to.
	ModuleEntity* FindModule(const Id& id) const;
};

using InitializationFunction = Bool (*)();
using ShutdownFunction = void (*)();

struct InitializationEntity : EntityBase
{
	InitializationFunction _startup;
	void (*_shutdownInvoker)(ShutdownFunction function);
	ShutdownFunction _shutdown;
};

// A declaration reference, made for every id a unit's headers name.
struct EntityReference
{
	enum class KIND : Int32
	{
		INTERFACE = 1,
		OBJECT = 2,
		COMPONENT = 3,
		DEPENDENCY = 7,
	};

	EntityReference* _next;
	EntityBase* _definition;
	EntityBase* _presetDefinition;
	InterfaceBinding* _declaration;
	const char* _header;
	KIND _kind;
	const char* _id;

	EntityBase* GetDefinition() const { return _definition; }
};

void RegisterTranslationUnit(TranslationUnitEntity* unit, ModuleEntity* module, const char* sourcePath, UInt32 flags);
void DefineEntity(EntityBase* entity, EntityBase::KIND kind, const Id& id, TranslationUnitEntity* owner, const char* sourcePath, UInt32 flags);
void DefineInitialization(InitializationEntity* entity, const char* sourcePath, InitializationFunction startup, ShutdownFunction shutdown,
	TranslationUnitEntity* owner);
void DefineModule(ModuleEntity* module, const char* moduleId, TranslationUnitEntity* unit, UInt32 flags);
void RegisterModuleDeclaration(EntityBase* entity, EntityBase::KIND kind, const Id& id, TranslationUnitEntity* unit, UInt32 flags);
void RegisterModuleDeclarationByName(EntityBase* entity, EntityBase::KIND kind, const char* id, TranslationUnitEntity* unit, UInt32 flags);
void ReferenceInterface(EntityReference* reference, const char* id, TranslationUnitEntity* unit, const char* header, InterfaceBinding* declaration,
	Bool unlinked);
void ReferenceObject(EntityReference* reference, TranslationUnitEntity* unit, const char* id, const char* header, Bool unlinked);
void ReferenceComponent(EntityReference* reference, const char* id, const char* header, TranslationUnitEntity* unit, Bool unlinked);
void ReferenceDependency(EntityReference* reference, const char* id, TranslationUnitEntity* unit, EntityBase* target);
void PrepareComponentDescriptor(EntityBase* entity);
// Exit handler of a record: releases a counted id text and clears the Id.
void ReleaseEntityId(EntityBase* entity);
inline void ReleaseDeclarationId(EntityBase* entity) { ReleaseEntityId(entity); }
inline void ReleaseComponentId(EntityBase* entity) { ReleaseEntityId(entity); }

// The record of the core framework's module in this program or library; its
// registration unit defines it, the core's own units register with it.
extern ModuleEntity coreFrameworkModule;

// The base name of a source path: after the last '/', else the last '\\'.
const char* GetUnitIdText(const char* sourcePath);

} // namespace tarvo

// Head of this program's or module library's list of modules.
extern "C" TARVO_EXPORT tarvo::ModuleEntity* g_privateModules;

namespace tarvo
{

// Registers a translation unit at static initialisation; its record's Id is
// cleared by the record's own destructor at exit.
struct UnitRegistrar
{
	UnitRegistrar(TranslationUnitEntity* unit, ModuleEntity* module, const char* sourcePath, UInt32 flags)
	{
		RegisterTranslationUnit(unit, module, sourcePath, flags);
	}
};

// A source path without its extension: unit ids are file names like "object".
template <size_t N>
struct UnitPath
{
	char _text[N]{};

	constexpr explicit UnitPath(const char (&path)[N])
	{
		size_t end = N - 1;
		for (size_t i = N - 1; i > 0; --i)
		{
			if (path[i - 1] == '/' || path[i - 1] == '\\')
				break;
			if (path[i - 1] == '.')
			{
				end = i - 1;
				break;
			}
		}
		for (size_t i = 0; i < end; ++i)
			_text[i] = path[i];
	}
};

} // namespace tarvo

#define TARVO_UNIT_PATH                                                                                             \
	([]() -> const char* {                                                                                            \
		static constexpr ::tarvo::UnitPath unitPath(__FILE__);                                                          \
		return unitPath._text;                                                                                          \
	}())

// The standard first step of a unit's static initialiser: the unit's record,
// registered with `module` before anything else in the file.
#define TARVO_TRANSLATION_UNIT(module)                                                                              \
	namespace                                                                                                         \
	{                                                                                                                 \
	constinit ::tarvo::TranslationUnitEntity PRIVATE_TARVO_UNIT{};                                                    \
	const ::tarvo::UnitRegistrar PRIVATE_TARVO_UNIT_REGISTRAR(&PRIVATE_TARVO_UNIT, &(module), TARVO_UNIT_PATH, 0);     \
	}
