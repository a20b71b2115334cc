// What the core's generated registration units are made of: the record types
// of their declarations, the steps that register them together with their
// exit releases, and the header constants every unit keeps a copy of.
#pragma once

#include <memory>

#include "tarvo/baseref.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypelib.h"
#include "tarvo/declaration.h"
#include "tarvo/defaultimplementations.h"
#include "tarvo/errorbase.h"
#include "tarvo/interfaceglue.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/methodhash.h"
#include "tarvo/objectinterface.h"
#include "tarvo/parametrictype.h"
#include "tarvo/streamconversiontest.h"
#include "tarvo/system.h"

namespace tarvo
{

extern EntityBase configurationDependency;

// Runs `release(record)` when the program ends or the module library is
// unloaded, before every exit release registered earlier.
void RegisterExitRelease(void (*release)(void* record), void* record);
void ReleaseEntityIdAtExit(void* entity);

inline constexpr Int URL_SCHEME_COUNT = 25;
inline constexpr Int TIME_ZONE_OFFSET_COUNT = 7;

// A unit's own copies of the constants its headers define.
struct RegistrationUnitConstants
{
	Float64 _timeLimits[2];
	Id _urlSchemes[URL_SCHEME_COUNT];
	Float64 _timeZoneOffsets[TIME_ZONE_OFFSET_COUNT];
};

// Sets the time limits and the scheme Ids (each released at exit) and, when
// the unit's headers define them, the time-zone offsets.
void SetHeaderConstants(RegistrationUnitConstants& constants, Bool timeZones);

// Each unit's constants, unit 1 first; null until the unit has run.
extern const RegistrationUnitConstants* registrationUnitConstants[8];

// The reference slot of the declared type lies just before the declaration.
template <typename T>
struct ReferencedDeclaration
{
	T* _reference;
	ObjectDeclaration _declaration;
};

// Words that two values of a type take; one word holds two small values.
constexpr Int RoomWords(Int size)
{
	return (2 * size + Int(sizeof(UInt)) - 1) / Int(sizeof(UInt));
}

// A data type's declaration and zeroed room for two values of the type.
template <Int WORDS>
struct DataTypeDeclaration
{
	ObjectDeclaration _declaration;
	UInt _room[WORDS];
};

template <>
struct DataTypeDeclaration<0>
{
	ObjectDeclaration _declaration;
};

// A blank component record, then the component's declaration.
struct ComponentDeclaration
{
	ComponentDescriptor _descriptor;
	ObjectDeclaration _declaration;
};

// How the two values in a data type's room are destroyed at exit.
enum class DATATYPERELEASE
{
	NONE,
	ID,
	DATA,
	DELEGATE,
	MEMBER,
	THREAD,
	CONVERSION_TEST_SET,
};

template <typename T>
void ReleaseReferenceSlot(void* slot)
{
	T* const object = *static_cast<T**>(slot);
	*static_cast<T**>(slot) = nullptr;
	if (!object)
		return;
	if constexpr (std::is_same_v<T, ClassImpl>)
		ReleaseClassRef(object);
	else if constexpr (std::is_same_v<T, ParametricType>)
		ReleaseVirtualObjectRef(object);
	else
		ReleaseObjectRef(object);
}

void ReleaseDeclarationAtExit(void* declaration);

template <typename T>
void PrepareReferenceSlot(T*& reference)
{
	reference = nullptr;
	RegisterExitRelease(&ReleaseReferenceSlot<T>, &reference);
}

void FinishObjectDeclaration(ObjectDeclaration& declaration);

template <typename T>
void RegisterObjectDeclaration(T*& reference, ObjectDeclaration& declaration, const char* id, TranslationUnitEntity* unit)
{
	PrepareReferenceSlot(reference);
	RegisterModuleDeclarationByName(&declaration, EntityBase::KIND::OBJECT, id, unit, 0);
	FinishObjectDeclaration(declaration);
}

// Registered under the interned Id registry ":" name.
template <typename T>
void RegisterRegistryEntry(T*& reference, ObjectDeclaration& declaration, const char* registry, const char* name, TranslationUnitEntity* unit)
{
	PrepareReferenceSlot(reference);
	RegisterModuleDeclaration(&declaration, EntityBase::KIND::OBJECT, InternIdTriple(registry, ":", name), unit, 0);
	FinishObjectDeclaration(declaration);
}

template <DATATYPERELEASE RELEASE, Int WORDS>
struct DataTypeRelease
{
	template <typename T>
	static void DestroyValues(UInt* room)
	{
		static_assert(2 * sizeof(T) == WORDS * sizeof(UInt));
		T* const values = reinterpret_cast<T*>(room);
		std::destroy_at(values);
		std::destroy_at(values + 1);
	}

	static void Release(void* declaration)
	{
		UInt* const room = reinterpret_cast<UInt*>(static_cast<ObjectDeclaration*>(declaration) + 1);
		if constexpr (RELEASE == DATATYPERELEASE::ID)
			DestroyValues<Id>(room);
		else if constexpr (RELEASE == DATATYPERELEASE::DATA)
			DestroyValues<Data>(room);
		else if constexpr (RELEASE == DATATYPERELEASE::DELEGATE)
			DestroyValues<DelegateBase>(room);
		else if constexpr (RELEASE == DATATYPERELEASE::MEMBER)
			DestroyValues<Member>(room);
		else if constexpr (RELEASE == DATATYPERELEASE::CONVERSION_TEST_SET)
			DestroyValues<ConversionTestSet>(room);
		else if constexpr (RELEASE == DATATYPERELEASE::THREAD)
		{
			static_assert(WORDS == 2);
			for (Int i = 0; i < 2; ++i)
			{
				ThreadObject* const thread = reinterpret_cast<ThreadObject*>(room[i]);
				room[i] = 0;
				if (thread)
					ReleaseThreadRef(thread);
			}
		}
		ReleaseDeclarationAtExit(declaration);
	}
};

// A data type's declaration: registered by name, its room zeroed, released
// with the values in its room.
template <DATATYPERELEASE RELEASE, Int WORDS>
void RegisterDataTypeDeclaration(DataTypeDeclaration<WORDS>& record, UInt* room, Int words, const char* id, TranslationUnitEntity* unit)
{
	RegisterModuleDeclarationByName(&record._declaration, EntityBase::KIND::OBJECT, id, unit, 0);
	record._declaration._value = nullptr;
	for (Int i = 0; i < words; ++i)
		room[i] = 0;
	if constexpr (RELEASE == DATATYPERELEASE::NONE)
		RegisterExitRelease(&ReleaseDeclarationAtExit, &record._declaration);
	else
		RegisterExitRelease(&DataTypeRelease<RELEASE, WORDS>::Release, &record._declaration);
}

void RegisterComponent(ComponentDeclaration& record, const char* id, TranslationUnitEntity* unit);

// Runs a unit's registration during static initialisation.
struct UnitInitializer
{
	explicit UnitInitializer(void (*registerUnit)()) { registerUnit(); }
};

} // namespace tarvo
