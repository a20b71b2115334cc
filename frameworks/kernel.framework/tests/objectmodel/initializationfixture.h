// Set-up of the ordered-initialisation tests: the kernel's real handler table
// and module initializer, errors that keep their class and message, modules of
// one executable, object definitions whose starts are recorded (and fail on
// request), and a reset of the object system's globals afterwards.
#pragma once

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "implementation/objectmodel/declarationresolution.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/initialization.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/registeredentities.h"
#include "implementation/host/systemfunctions.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "objectmodel/registryfixture.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/objectdefinition.h"

namespace tarvo::initializationtest
{

struct RecordedError
{
	ErrorInterface* _object;
	KERNELERROR _kind;
	std::string _message;
};

// Errors made while a real object model runs go to the kernel's ring, as in
// the host, so the tear-down releases them before their classes go.
class KernelRingHandOver
{
public:
	KernelRingHandOver() : _copy(systemMethodTable.HandOverErrorCopy), _move(systemMethodTable.HandOverErrorMove)
	{
		systemMethodTable.HandOverErrorCopy = &System::HandOverErrorCopy;
		systemMethodTable.HandOverErrorMove = &System::HandOverErrorMove;
	}
	~KernelRingHandOver()
	{
		systemMethodTable.HandOverErrorCopy = _copy;
		systemMethodTable.HandOverErrorMove = _move;
	}

private:
	decltype(systemMethodTable.HandOverErrorCopy) _copy;
	decltype(systemMethodTable.HandOverErrorMove) _move;
};

// True when some line contains the part.
inline bool AnyContains(const std::vector<std::string>& lines, const std::string& part)
{
	return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// The host's "tarvo.System#1", which the kernel units that use it need to
// start: it answers with the table the fixture installed, so that binding it
// changes nothing.
inline void DefineHostSystem()
{
	static StaticImplementation<SystemMethodTable, 27> system{};
	static TranslationUnitEntity unit{};
	static const bool defined = [] {
		RegisterTranslationUnit(&unit, &kernelModule, "hostsystem", 0);
		DefineStaticImplementation(system, {"tarvo.System#1", "tarvo.System", "HostSystemImpl", 0, nullptr, nullptr, nullptr, nullptr},
			systemMethodHashes, &unit, "hostsystem");
		return true;
	}();
	static_cast<void>(defined);
	system._slots = systemMethodTable;
}

class InitializationFixture : public registrytest::RegistryFixture
{
protected:
	InitializationFixture() : _savedErrors(kernelErrors), _savedCoreInitializer(coreFrameworkModule._initializer)
	{
		_fixture = this;
		FillEntityHandlerTable();
		coreFrameworkModule._initializer = &ModuleInitialize;
		kernelErrors = {&Create, &SharedIllegalState, &Text};
		ResetState();
	}

public:
	~InitializationFixture() override
	{
		ResetState();
		kernelErrors = _savedErrors;
		coreFrameworkModule._initializer = _savedCoreInitializer;
		g_warnOnOutdatedMTable = false;
		_fixture = nullptr;
	}

	static void ResetState()
	{
		ObjectSystemState& state = GetObjectSystemState();
		state = {};
		FreeModuleDependencyGroups();
		ResetMethodTableExtent();
		SetObjectModelState(OBJECTMODELSTATE::NOT_RUNNING);
		TranslationUnitEntity& virtualInterfaces = GetVirtualInterfacesUnit();
		virtualInterfaces._flags &= ~UInt32(0xff0c005e);
		virtualInterfaces._initializedHead = nullptr;
	}

	// A module of the test executable (its list head is shared).
	ModuleEntity& Module(const std::string& id, UInt32 flags = 0)
	{
		ModuleEntity& module = _builder.AddModule(id, flags);
		module._listHead = &_executableHead;
		module._nextModule = _executableHead;
		_executableHead = &module;
		return module;
	}

	// An object definition whose start is recorded; it fails when its id is in _failing.
	ObjectDefinition& Object(TranslationUnitEntity& unit, const std::string& id)
	{
		auto& definition = _builder.Record<ObjectDefinition>();
		DefineEntity(&definition, EntityBase::KIND::OBJECT, Id(_builder.Keep(id)), &unit, "test", 0);
		definition._start = &StartObject;
		definition._stop = &StopObject;
		return definition;
	}

	// A reference from the unit to a definition id of the kind.
	EntityReference& Refer(TranslationUnitEntity& unit, EntityBase::KIND kind, const std::string& id, const std::string& header = {})
	{
		return _builder.Reference(unit, Int32(kind), id, header);
	}

	void Dependencies(ModuleEntity& module, const std::vector<std::string>& ids)
	{
		auto& storage = _dependencies.emplace_back();
		for (const std::string& id : ids)
			storage.emplace_back(_builder.Keep(id));
		module._dependencies = {storage.data(), Int(storage.size())};
	}

	Bool RegisterAll(const std::vector<ModuleEntity*>& modules)
	{
		for (ModuleEntity* module : modules)
			if (!RegisterModule(module))
				return false;
		return ResolveAllModules(false, false) == nullptr;
	}

	Bool Run(Bool afterLoading = false) { return InitializeRegisteredEntities(afterLoading); }

	// The kernel's own errors instead of the recorded ones, for tests that read real error objects.
	void UseKernelErrors() { kernelErrors = _savedErrors; }

	static const RecordedError* Recorded(ErrorMarker error)
	{
		for (const RecordedError& record : _fixture->_errors)
			if (&record._object == error)
				return &record;
		return nullptr;
	}

	static std::string Message(ErrorMarker error)
	{
		const RecordedError* record = Recorded(error);
		return record ? record->_message : "(not recorded)";
	}

	std::vector<std::string> _events;
	std::set<std::string> _failing;
	std::deque<RecordedError> _errors;
	ModuleEntity* _executableHead = nullptr;
	static inline InitializationFixture* _fixture = nullptr;

private:
	static ObjectStart StartObject(ObjectDefinition* definition)
	{
		const std::string id = definition->_id.GetCString();
		_fixture->_events.push_back("start " + id);
		if (_fixture->_failing.count(id))
			return {Create(KERNELERROR::UNKNOWN, nullptr, ("start of " + id + " failed").c_str()), {}};
		return {nullptr, {}};
	}

	static void StopObject(ObjectDefinition* definition) { _fixture->_events.push_back("stop " + std::string(definition->_id.GetCString())); }

	static ErrorMarker Create(KERNELERROR kind, const SourceLocation* /*location*/, const char* message)
	{
		RecordedError& record = _fixture->_errors.emplace_back();
		record._object = reinterpret_cast<ErrorInterface*>(&record);
		record._kind = kind;
		record._message = message ? message : "";
		return &record._object;
	}

	static ErrorMarker SharedIllegalState()
	{
		static ErrorInterface* shared = reinterpret_cast<ErrorInterface*>(&shared);
		return &shared;
	}

	static void Text(ErrorMarker error, char* buffer, Int size)
	{
		const RecordedError* record = Recorded(error);
		snprintf(buffer, size_t(size), "%s", record ? record->_message.c_str() : "");
	}

	KernelErrorServices _savedErrors;
	ModuleInitializer _savedCoreInitializer;
	std::deque<std::vector<Id>> _dependencies;
};

// The kernel's own start as the host runs it: the host's system interface
// defined, the core's entities left to the kernel, and errors of the start
// kept in the kernel's ring so that its end releases them.
class HostStartFixture : public InitializationFixture
{
protected:
	HostStartFixture()
	{
		coreFrameworkModule._initializer = nullptr;
		DefineHostSystem();
	}

	KernelRingHandOver _handOver;
};

} // namespace tarvo::initializationtest
