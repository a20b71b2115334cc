/*
 * Builds small trees and sibling chains of hierarchy objects, changes them, and checks links,
 * reference counts, owner values and notifications afterwards. The fixture composes a class whose
 * parent-change method is replaced by a recorder, gives nodes printable names, and turns tree
 * state into text such as "A,B,C" that a test can compare. Kernel errors and events are collected
 * in the fixture, which the static callbacks reach through one static pointer, so only one fixture
 * may be active at a time. Nodes made through the fixture stay referenced until TearDown, which is
 * why tests may go on using raw pointers after a removal.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/hierarchyobject.h"
#include "observables/recordingobservers.h"
#include "tarvo/baseref.h"

namespace tarvo::observabletest
{
namespace
{

// An owner value whose copies fail once a budget is used up.
struct BudgetedOwner
{
	Int _value = 0;

	// Copies still allowed (negative: any number).
	static inline Int copiesLeft = -1;

	// Checks the budget before it writes, so a failed copy leaves dst as it was. With copiesLeft
	// at 2, two copies succeed and count it down to 0, and the third returns the address of the
	// shared failure marker, which a test can recognise by identity.
	static ErrorMarker Copy(BudgetedOwner& dst, const BudgetedOwner& src)
	{
		if (copiesLeft == 0)
			return &datatypetest::copyFailure;
		// A negative budget is not counted down; otherwise "any number" would drift instead of
		// staying at -1.
		if (copiesLeft > 0)
			--copiesLeft;
		dst = src;
		return nullptr;
	}
	friend bool operator==(const BudgetedOwner& a, const BudgetedOwner& b) { return a._value == b._value; }
	// Built from the same field as the equality above, so equal owners have equal hashes.
	UInt Hash() const { return UInt(_value); }
};

using Method = HierarchyObject::METHOD;

class HierarchyObjectTest : public ObservableFixture
{
public:
	// The global error services are copied before one entry is replaced, and the destructor writes
	// the copy back. Without that, later tests would call into a fixture that is gone.
	HierarchyObjectTest() : _savedErrors(kernelErrors)
	{
		// Must be set before an error can be made, since the replacement below finds its fixture
		// through this pointer.
		current = this;
		kernelErrors._create = [](KERNELERROR kind, const SourceLocation*, const char* message) -> ErrorMarker {
			// A null message is stored as an empty string, because a std::string cannot be built
			// from null.
			current->_errors.push_back({kind, message ? message : "", nullptr});
			// The marker is the address of a field inside the stored record. It stays valid while
			// more errors are added because a deque does not move its elements on push_back; a
			// vector could.
			return &current->_errors.back()._object;
		};
		// Owner values are set and read back with the address of this type record, so it has to be
		// filled before a test uses one.
		datatypetest::MakeTypedRecord<BudgetedOwner>(_ownerType, "test.Owner");
		_class = MakeClass({&observerObjectComponent, &hierarchyObjectComponent});
		// From here on a parent change of a node of this class shows up as text in _events.
		// Classes that a test composes for itself do not get this recorder.
		Override(_class, Method::PARENT_CHANGED, reinterpret_cast<MethodSlot>(&RecordParentChanged));
	}

	~HierarchyObjectTest() override
	{
		// The budget is static and would leak into the next test if an ASSERT left a test before
		// it could reset the value.
		BudgetedOwner::copiesLeft = -1;
		kernelErrors = _savedErrors;
		current = nullptr;
	}

	void TearDown() override
	{
		// Gives back the one reference per node that Node stored. Links between nodes hold their
		// own references, so the order of this loop does not matter to a node that is still
		// linked.
		for (HierarchyObject* node : _held)
			ReleaseObjectRef(node);
		_held.clear();
		_observers.reset();
		ObservableFixture::TearDown();
	}

	// One error made through the replaced _create entry. A marker points into this record, so
	// records must neither move nor be erased while a test may still describe an error.
	struct MadeError
	{
		KERNELERROR _kind;
		std::string _message;
		// Stays null; Describe compares the address of this field and does not read its value.
		ErrorInterface* _object;
	};

	// The kind and message of an error made through the kernel's seam.
	std::string Describe(ErrorMarker error) const
	{
		// Compares by address, so a marker is matched to the very call that made it, even if two
		// errors have the same kind and text.
		for (const MadeError& made : _errors)
			if (&made._object == error)
				return std::to_string(Int(made._kind)) + " " + made._message;
		// A marker that did not come through the seam, such as the copy failure, reads "other
		// error", and null reads "none". Both differ from the form "number message", so a mix-up
		// shows in the comparison.
		return error ? "other error" : "none";
	}

	// Must build its text exactly as Describe does, the kind as a number, a space and the message,
	// since tests compare the two strings.
	static std::string Expected(KERNELERROR kind, const char* message) { return std::to_string(Int(kind)) + " " + message; }

	// Replaces a method of the class's hierarchy block; the old one is returned.
	static MethodSlot Override(ClassImpl* record, Method method, MethodSlot replacement)
	{
		// The entries begin behind one UInt at the head of the block. Without skipping it, the
		// method index would address the wrong place.
		UInt8* block = reinterpret_cast<testkit::TestClass*>(record)->GetBlock(BLOCKOFFSET::HIERARCHY_OBJECT);
		MethodEntry& entry = reinterpret_cast<MethodEntry*>(block + sizeof(UInt))[method];
		// The old slot goes back to the caller, so that an override can still forward to it, as
		// CountingOverrides does.
		return std::exchange(entry._function, replacement);
	}

	// A new node of the class, held by the fixture until the end.
	HierarchyObject* Node(const std::string& name, ClassImpl* record = nullptr)
	{
		auto* node = static_cast<HierarchyObject*>(Create(record ? record : _class));
		// Names are labels for the output and need not be unique: tests that loop over cases make
		// a new "P" in each round. Lookup goes by address, so the older nodes keep their own
		// entries.
		_names[node] = name;
		_held.push_back(node);
		return node;
	}

	// Turns a missing node into "null" and an unnamed one into "?", so an unexpected result makes
	// a readable mismatch instead of a crash.
	std::string Name(const void* node) const
	{
		if (!node)
			return "null";
		auto found = _names.find(node);
		return found == _names.end() ? "?" : found->second;
	}

	// Takes a reference the node returned and gives the node's name.
	std::string Take(HierarchyObject* node) const
	{
		// Looked up while the reference is still held, so the pointer is not used after its
		// release.
		const std::string name = Name(node);
		if (node)
			ReleaseObjectRef(node);
		return name;
	}

	// The branch's children through GetChildren, each checked for its links.
	std::string Children(HierarchyObject* parent, const ConstDataPtr& branch)
	{
		// GetChildren hands out one reference per child. They are kept until the last check is
		// done and released in the second loop.
		BaseArray<HierarchyObject*> children;
		EXPECT_EQ(parent->GetChildren(children, branch), nullptr);
		std::string text;
		HierarchyObject* previous = nullptr;
		for (HierarchyObject* child : children)
		{
			text += (text.empty() ? "" : ",") + Name(child);
			// For the children A and B of P, both must name P as parent, A must have no previous
			// sibling and B must have A. A list that is right in order but wrongly linked fails
			// here.
			EXPECT_EQ(Take(child->GetParent()), Name(parent));
			EXPECT_EQ(Take(child->GetPrev()), Name(previous));
			previous = child;
		}
		// After the loop, previous is the last child seen, or null for an empty branch;
		// GetLastChild has to agree in both cases.
		EXPECT_EQ(Take(parent->GetLastChild(branch)), Name(previous));
		for (HierarchyObject* child : children)
			ReleaseObjectRef(child);
		return text;
	}

	// The chain from the node along the next links.
	std::string Chain(HierarchyObject* node)
	{
		std::string text = Name(node);
		for (HierarchyObject* next = node->GetNext(); next; next = node->GetNext())
		{
			text += "," + Name(next);
			node = next;
			// The reference from GetNext can go at once: the link from the sibling before still
			// holds the node, so it can serve as the start of the next step.
			ReleaseObjectRef(next);
		}
		return text;
	}

	// Logs the ancestor and node of the observable's notifications.
	void Watch(HierarchyObject* ancestor, Bool removed)
	{
		// Both calls return the observable with a reference, which is given back at the end once
		// the watcher is connected.
		ObservableObject* observable = removed ? ancestor->ObservableHierarchyRemove() : ancestor->ObservableHierarchyInsert();
		FunctionBaseObject* watcher = _observers->Make(removed ? "remove" : "insert", Nothing());
		// Make appends its script, so the last one belongs to this watcher. The action keeps the
		// pointer, which therefore has to stay valid when further scripts are added.
		RecordingObservers::Script* script = &_observers->_scripts.back();
		script->_action = [this, script] {
			// Arguments of successive calls pile up in one vector as decimal addresses. The newest
			// call's ancestor and node are therefore the last two entries, however many calls came
			// before.
			const size_t n = script->_arguments.size();
			_events.push_back(script->_name + "(" + Name(reinterpret_cast<const void*>(std::stoull(script->_arguments[n - 2]))) + "," +
				Name(reinterpret_cast<const void*>(std::stoull(script->_arguments[n - 1]))) + ")");
			// Runs inside the notification, after the event is logged, so a test can look at the
			// tree while the operation is still under way.
			if (_onNotify)
				_onNotify();
		};
		EXPECT_EQ(observable->AddObserver(nullptr, watcher), nullptr);
		ReleaseObjectRef(observable);
	}

	// Stands in for the class's own method. It receives the component rather than the object, so
	// the node's name is found through _self.
	static void RecordParentChanged(void* data, Bool removed)
	{
		current->_events.push_back(current->Name(static_cast<HierarchyObjectComponent*>(data)->_self) + (removed ? ".removed" : ".inserted"));
	}

	// Points into a static array, so the key's value outlives the call. The index must be 0 to 2.
	ConstDataPtr Branch(Int index) const { return {&_uint32Type, &KEYS[index]}; }
	ConstDataPtr Owner(const BudgetedOwner& value) const { return {&_ownerType, &value}; }
	// Has neither type nor value, which makes it a key of its own: it does not match Branch(0),
	// whose value is zero but typed.
	static constexpr ConstDataPtr EMPTY_KEY{nullptr, nullptr};
	static constexpr UInt32 KEYS[] = {0, 1, 2};

	// A parentless node holding the owner value, as a node of an owned tree has.
	HierarchyObject* OwnedNode(const std::string& name, Int value)
	{
		HierarchyObject* node = Node(name);
		const BudgetedOwner owner{value};
		// The owner is written straight into the component, so the node gets one without being
		// inserted anywhere. The local value ends with this method; the tests rely on Set having
		// kept a copy.
		EXPECT_EQ(static_cast<HierarchyObjectComponent*>(TryFindComponentData<HierarchyObjectComponent>(node, &hierarchyObjectComponent))
					  ->_owner.Set(&_ownerType, &owner),
			nullptr);
		return node;
	}

	// Returns -1 when no owner of the test's type is stored, so tests must give their owners other
	// values.
	Int OwnerOf(HierarchyObject* node)
	{
		Data owner;
		EXPECT_EQ(node->GetOwner(owner), nullptr);
		const auto* value = static_cast<const BudgetedOwner*>(owner.GetTypedPtr(&_ownerType));
		return value ? value->_value : -1;
	}

	// A free chain of the named nodes; the first is returned.
	HierarchyObject* FreeChain(std::initializer_list<const char*> names)
	{
		// Each node goes in after the one before: for A, B, C, first B after A, then C after B. No
		// parent is involved, and an empty list gives null.
		HierarchyObject* head = nullptr;
		HierarchyObject* last = nullptr;
		for (const char* name : names)
		{
			HierarchyObject* node = Node(name);
			if (last)
				EXPECT_EQ(node->InsertAfter(last), nullptr);
			else
				head = node;
			last = node;
		}
		return head;
	}

	// The replaced methods are plain functions without a context argument for the fixture, so they
	// find it here. The destructor sets it back to null.
	static inline HierarchyObjectTest* current = nullptr;
	DataType _ownerType{};
	ClassImpl* _class = nullptr;
	std::deque<MadeError> _errors;
	// Keyed by address. Tests that look nodes up by name clear it between rounds, because nodes of
	// earlier rounds are still held and would bring duplicates.
	std::map<const void*, std::string> _names;
	std::vector<HierarchyObject*> _held;
	std::vector<std::string> _events;
	std::function<void()> _onNotify;
	// Held by pointer so that TearDown can end it after the nodes and before the base fixture is
	// torn down.
	std::unique_ptr<RecordingObservers> _observers = std::make_unique<RecordingObservers>(*this);

private:
	KernelErrorServices _savedErrors;
};

TEST_F(HierarchyObjectTest, ChildPositionsCountFromOne)
{
	HierarchyObject* p = Node("P");
	for (const char* name : {"A", "B"})
		ASSERT_EQ(Node(name)->InsertAsLastChildOf(p, Branch(0)), nullptr);
	// Positions run from 1 to the number of children. With A and B, 2 gives B, while 0, -1 and 3
	// give null rather than an error.
	const std::pair<Int, const char*> cases[] = {{-1, "null"}, {0, "null"}, {1, "A"}, {2, "B"}, {3, "null"}};
	for (auto [position, expected] : cases)
		EXPECT_EQ(Take(p->GetChildAt(position, Branch(0))), expected) << position;
}

TEST_F(HierarchyObjectTest, InsertAsChildAtPlacesOrRefusesThePosition)
{
	struct Case
	{
		Int _position;
		const char* _children;
		Bool _refused;
	};
	// One more than the number of children is still a valid position and appends: with A and B, 3
	// gives "A,B,N" and 4 is refused.
	const Case cases[] = {{1, "N,A,B", false}, {2, "A,N,B", false}, {3, "A,B,N", false}, {4, "A,B", true}, {0, "A,B", true}, {-1, "A,B", true}};
	for (const Case& c : cases)
	{
		// A new parent for each case, so an accepted insertion does not shift the positions of the
		// next one.
		HierarchyObject* p = Node("P");
		for (const char* name : {"A", "B"})
			ASSERT_EQ(Node(name)->InsertAsLastChildOf(p, Branch(0)), nullptr);
		const ErrorMarker error = Node("N")->InsertAsChildAt(p, c._position, Branch(0));
		EXPECT_EQ(Describe(error), c._refused ? Expected(KERNELERROR::ILLEGAL_ARGUMENT, "Illegal position value.") : "none") << c._position;
		EXPECT_EQ(Children(p, Branch(0)), c._children) << c._position;
	}
}

TEST_F(HierarchyObjectTest, AFreeChainJoinsAsOneRunAndEveryAncestorHearsOfEachNode)
{
	HierarchyObject* g = Node("G");
	HierarchyObject* p = Node("P");
	ASSERT_EQ(p->InsertAsFirstChildOf(g, Branch(0)), nullptr);
	HierarchyObject* a = FreeChain({"A", "B", "C"});
	Watch(g, false);
	Watch(p, false);
	// Drops what the setup recorded, such as P's own insertion under G.
	_events.clear();
	// Only the head is passed; B and C come along through their next links.
	ASSERT_EQ(a->InsertAsLastChildOf(p, Branch(1)), nullptr);
	EXPECT_EQ(Children(p, Branch(1)), "A,B,C");
	// The order is node by node, not ancestor by ancestor. For each node the parent-change method
	// comes first, then the parent's observers, then those of the grandparent.
	EXPECT_EQ(_events, (std::vector<std::string>{"A.inserted", "insert(P,A)", "insert(G,A)", "B.inserted", "insert(P,B)", "insert(G,B)",
						   "C.inserted", "insert(P,C)", "insert(G,C)"}));
}

TEST_F(HierarchyObjectTest, BlocksOfChildrenKeepTheirOrder)
{
	struct Case
	{
		Method _method;
		// Read only for INSERT_CHILDREN_AT; the other two methods take no position.
		Int _position;
		const char* _children;
	};
	// Position 2 in "X,Y" is that of Y, so the block goes in before it and gives "X,A,B,C,Y". In
	// none of the cases may the block be reversed, which inserting its nodes one by one at a fixed
	// position would do.
	const Case cases[] = {{Method::INSERT_CHILDREN_AT, 2, "X,A,B,C,Y"}, {Method::INSERT_CHILDREN_AS_FIRST, 0, "A,B,C,X,Y"},
		{Method::INSERT_CHILDREN_AS_LAST, 0, "X,Y,A,B,C"}};
	for (const Case& c : cases)
	{
		HierarchyObject* p = Node("P");
		for (const char* name : {"X", "Y"})
			ASSERT_EQ(p->InsertChildAsLast(Node(name), Branch(0)), nullptr);
		HierarchyObject* block[] = {Node("A"), Node("B"), Node("C")};
		const HierarchyObject::Children children{block, 3};
		const ErrorMarker error = c._method == Method::INSERT_CHILDREN_AT ? p->InsertChildrenAt(children, c._position, Branch(0))
			: c._method == Method::INSERT_CHILDREN_AS_FIRST								   ? p->InsertChildrenAsFirst(children, Branch(0))
																						   : p->InsertChildrenAsLast(children, Branch(0));
		EXPECT_EQ(error, nullptr);
		EXPECT_EQ(Children(p, Branch(0)), c._children) << c._method;
	}
}

TEST_F(HierarchyObjectTest, RefusedInsertionsChangeNothing)
{
	const std::string contained = Expected(KERNELERROR::ILLEGAL_STATE, "Object already contained in hierarchy.");
	const std::string cycle = Expected(KERNELERROR::ILLEGAL_ARGUMENT, "Object cannot be inserted into its own subtree or chain.");
	// One refused call, with nodes given by name because the tree is built anew for each case. A
	// node counts as contained if it has a parent, as A does, or merely an owner, as O does. A
	// null sibling is reported with the same text as a null parent.
	struct Case
	{
		const char* _name;
		const char* _node;
		Method _method;
		const char* _relative;
		std::string _error;
	};
	// P has the children A and B; A has the child D; the free chain F, G has G's child H.
	const Case cases[] = {
		{"second insertion", "A", Method::INSERT_AS_LAST_CHILD_OF, "F", contained},
		{"owner only", "O", Method::INSERT_AFTER, "F", contained},
		{"null parent", "F", Method::INSERT_AS_FIRST_CHILD_OF, nullptr, Expected(KERNELERROR::NULLPTR, "parent is nullptr.")},
		{"null sibling", "F", Method::INSERT_BEFORE, nullptr, Expected(KERNELERROR::NULLPTR, "parent is nullptr.")},
		{"before itself", "F", Method::INSERT_BEFORE, "F", cycle},
		{"after itself", "F", Method::INSERT_AFTER, "F", cycle},
		{"under itself", "F", Method::INSERT_AS_LAST_CHILD_OF, "F", cycle},
		{"after its own chain", "F", Method::INSERT_AFTER, "G", cycle},
		{"under its chain's subtree", "F", Method::INSERT_AS_FIRST_CHILD_OF, "H", cycle},
		{"at a position after its chain's child", "F", Method::INSERT_AS_CHILD_AT, "G", cycle},
	};
	for (const Case& c : cases)
	{
		// Nodes of earlier rounds are still held and named. Without clearing, the reversed map
		// below could pick a "P" or "F" from an old round.
		_names.clear();
		HierarchyObject* p = Node("P");
		HierarchyObject* a = Node("A");
		ASSERT_EQ(a->InsertAsLastChildOf(p, Branch(0)), nullptr);
		ASSERT_EQ(Node("B")->InsertAsLastChildOf(p, Branch(0)), nullptr);
		ASSERT_EQ(Node("D")->InsertAsLastChildOf(a, Branch(0)), nullptr);
		HierarchyObject* f = FreeChain({"F", "G"});
		HierarchyObject* g = f->GetNext();
		// The reference can be dropped at once, since the fixture holds G as well.
		ReleaseObjectRef(g);
		ASSERT_EQ(Node("H")->InsertAsLastChildOf(g, Branch(0)), nullptr);
		OwnedNode("O", 1);
		std::map<std::string, HierarchyObject*> byName;
		for (auto& [node, name] : _names)
			byName[name] = static_cast<HierarchyObject*>(const_cast<void*>(node));
		// Names in the table must match nodes made above: operator[] gives null for an unknown
		// name instead of failing.
		HierarchyObject* node = byName[c._node];
		HierarchyObject* relative = c._relative ? byName[c._relative] : nullptr;
		// The position is fixed at 2: G has the single child H, so this asks for the place right
		// after H, inside the chain that is being inserted.
		const ErrorMarker error = c._method == Method::INSERT_BEFORE ? node->InsertBefore(relative)
			: c._method == Method::INSERT_AFTER						 ? node->InsertAfter(relative)
			: c._method == Method::INSERT_AS_FIRST_CHILD_OF			 ? node->InsertAsFirstChildOf(relative, Branch(0))
			: c._method == Method::INSERT_AS_CHILD_AT				 ? node->InsertAsChildAt(relative, 2, Branch(0))
																	 : node->InsertAsLastChildOf(relative, Branch(0));
		EXPECT_EQ(Describe(error), c._error) << c._name;
		// The same state is checked after each refusal: both children of P, the subtree of A, the
		// free chain and its subtree, and that F gained neither a sibling before it nor a parent.
		EXPECT_EQ(Children(p, Branch(0)), "A,B") << c._name;
		EXPECT_EQ(Children(a, Branch(0)), "D") << c._name;
		EXPECT_EQ(Chain(f), "F,G") << c._name;
		EXPECT_EQ(Children(g, Branch(0)), "H") << c._name;
		EXPECT_EQ(Take(f->GetPrev()), "null") << c._name;
		EXPECT_EQ(Take(f->GetParent()), "null") << c._name;
	}
}

TEST_F(HierarchyObjectTest, BesideASiblingWithoutParentNobodyHearsAndTheOwnerIsCopied)
{
	HierarchyObject* s = OwnedNode("S", 7);
	HierarchyObject* a = FreeChain({"A", "B"});
	HierarchyObject* child = Node("K");
	ASSERT_EQ(child->InsertAsFirstChildOf(a, Branch(0)), nullptr);
	Watch(s, false);
	// Drops the event that K's insertion under A recorded.
	_events.clear();
	ASSERT_EQ(a->InsertAfter(s), nullptr);
	EXPECT_EQ(Chain(s), "S,A,B");
	// Even the parent-change method is not called, since no node gets a parent: there is no
	// "A.inserted".
	EXPECT_EQ(_events, std::vector<std::string>{});
	// K is one level below the inserted chain, so the owner has to reach the subtrees too, not
	// just the siblings.
	for (HierarchyObject* node : {a, child})
		EXPECT_EQ(OwnerOf(node), 7) << Name(node);
	EXPECT_EQ(Take(a->GetParent()), "null");
}

TEST_F(HierarchyObjectTest, RemoveHandsBackTheHoldingReference)
{
	HierarchyObject* p = Node("P");
	HierarchyObject* nodes[] = {Node("A"), Node("B"), Node("C")};
	for (HierarchyObject* node : nodes)
		ASSERT_EQ(node->InsertAsLastChildOf(p, Branch(0)), nullptr);
	// At this point B is referenced by the fixture and by A's link to it. Removal turns the link's
	// reference into the caller's, so the count must not change.
	const UInt middleCount = Count(nodes[1]);
	HierarchyObject* removed = nodes[1]->Remove();
	EXPECT_EQ(removed, nodes[1]);
	EXPECT_EQ(Count(nodes[1]), middleCount) << "the previous sibling's reference moved to the caller";
	EXPECT_EQ(Children(p, Branch(0)), "A,C");
	ReleaseObjectRef(removed);

	// C is the last child, so the branch's record of its last child has to move back to A.
	ReleaseObjectRef(nodes[2]->Remove());
	EXPECT_EQ(Children(p, Branch(0)), "A");
	EXPECT_EQ(Take(p->GetLastChild(Branch(0))), "A");
}

TEST_F(HierarchyObjectTest, RemovingAFreeChainsHeadLetsTheRestGo)
{
	HierarchyObject* a = FreeChain({"A", "B"});
	// The reference to B is kept to the end, so B can be checked after A has let it go.
	HierarchyObject* b = a->GetNext();
	const UInt headCount = Count(a);
	HierarchyObject* removed = a->Remove();
	EXPECT_EQ(removed, a);
	// A head without parent or previous sibling has no link that holds it, so there is no
	// reference to pass on and Remove has to add one for the caller.
	EXPECT_EQ(Count(a), headCount + CountedBlockHeader::COUNT_STEP) << "a new reference";
	EXPECT_EQ(Take(a->GetNext()), "null");
	EXPECT_EQ(Take(b->GetPrev()), "null");
	ReleaseObjectRef(removed);
	ReleaseObjectRef(b);
}

TEST_F(HierarchyObjectTest, RemoveNotifiesWhileTheNodeIsStillInPlace)
{
	HierarchyObject* g = Node("G");
	HierarchyObject* p = Node("P");
	ASSERT_EQ(p->InsertAsFirstChildOf(g, Branch(0)), nullptr);
	HierarchyObject* a = Node("A");
	ASSERT_EQ(a->InsertAsFirstChildOf(p, Branch(0)), nullptr);
	Watch(p, true);
	Watch(g, true);
	std::vector<std::string> seenParents;
	// Reads the parent in the middle of each notification. Seeing P both times shows that the
	// links are cut only after the ancestors were told.
	_onNotify = [&] { seenParents.push_back(Take(a->GetParent())); };
	_events.clear();
	ReleaseObjectRef(a->Remove());
	EXPECT_EQ(_events, (std::vector<std::string>{"A.removed", "remove(P,A)", "remove(G,A)"}));
	EXPECT_EQ(seenParents, (std::vector<std::string>{"P", "P"}));

	_events.clear();
	HierarchyObject* lone = Node("L");
	// The parent-change method runs even for a node that had no parent.
	ReleaseObjectRef(lone->Remove());
	EXPECT_EQ(_events, std::vector<std::string>{"L.removed"});
}

TEST_F(HierarchyObjectTest, RemovedBranchesStayListedAndKeysMatchByValue)
{
	HierarchyObject* p = OwnedNode("P", 3);
	// The owned node is contained in no parent, so its children may be added.
	HierarchyObject* a = Node("A");
	ASSERT_EQ(a->InsertAsLastChildOf(p, EMPTY_KEY), nullptr);
	ASSERT_EQ(Node("B")->InsertAsLastChildOf(p, Branch(1)), nullptr);
	EXPECT_EQ(OwnerOf(a), 3);
	EXPECT_EQ(Children(p, EMPTY_KEY), "A");
	EXPECT_EQ(Children(p, Branch(0)), "") << "the empty key matches only the empty key";
	EXPECT_EQ(p->RemoveChildren(Branch(2)), nullptr);

	HierarchyObject* chain = p->RemoveChildren(EMPTY_KEY);
	EXPECT_EQ(chain, a);
	// The owner came from P with the insertion and has to go with the removal, or the node would
	// count as contained and could not be inserted again.
	EXPECT_EQ(OwnerOf(a), -1) << "the owner leaves with the removal";
	EXPECT_EQ(Take(a->GetParent()), "null");
	ReleaseObjectRef(chain);
	EXPECT_EQ(Take(p->GetFirstChild(EMPTY_KEY)), "null");
	BaseArray<ConstDataPtr> branches;
	ASSERT_EQ(p->GetBranches(branches), nullptr);
	// The two entries are the emptied branch of the empty key and that of key 1. The questions
	// about keys 0 and 2 added none.
	ASSERT_EQ(branches.GetCount(), 2);
	Int empty = 0;
	for (const ConstDataPtr& key : branches)
		empty += key._type == nullptr;
	EXPECT_EQ(empty, 1);
}

TEST_F(HierarchyObjectTest, ReplaceSkipsEmptiedBranchesAndHandsOverTheChildren)
{
	HierarchyObject* p = Node("P");
	HierarchyObject* x = Node("X");
	ASSERT_EQ(x->InsertAsLastChildOf(p, Branch(0)), nullptr);
	ASSERT_EQ(Node("Y")->InsertAsLastChildOf(p, Branch(0)), nullptr);
	HierarchyObject* gone = Node("Z");
	ASSERT_EQ(gone->InsertAsLastChildOf(x, Branch(1)), nullptr);
	// Leaves X with a branch that is listed but has no children, which Replace must pass over
	// without failing.
	ReleaseObjectRef(x->RemoveChildren(Branch(1)));
	for (const char* name : {"C1", "C2"})
		ASSERT_EQ(Node(name)->InsertAsLastChildOf(x, Branch(2)), nullptr);

	HierarchyObject* n = Node("N");
	EXPECT_EQ(x->Replace(n), nullptr);
	// N takes the exact place of X, before Y, and X's children change over in their order.
	EXPECT_EQ(Children(p, Branch(0)), "N,Y");
	EXPECT_EQ(Children(n, Branch(2)), "C1,C2");
	EXPECT_EQ(Take(x->GetParent()), "null");
}

TEST_F(HierarchyObjectTest, ACloneCopiesTheSubtreeButNotItsPlace)
{
	HierarchyObject* root = Node("R");
	HierarchyObject* p = OwnedNode("P", 5);
	// Gives R a parent and, through it, the owner 5, so that there is a place the clone could
	// wrongly inherit.
	ASSERT_EQ(root->InsertAsFirstChildOf(p, Branch(0)), nullptr);
	HierarchyObject* a = Node("A");
	ASSERT_EQ(a->InsertAsLastChildOf(root, Branch(1)), nullptr);
	ASSERT_EQ(Node("B")->InsertAsLastChildOf(root, Branch(1)), nullptr);
	ASSERT_EQ(Node("D")->InsertAsLastChildOf(a, Branch(2)), nullptr);
	Watch(p, false);
	Watch(root, false);
	_events.clear();

	const CreatedObject created = CloneObject(root);
	ASSERT_EQ(created._error, nullptr);
	auto* clone = static_cast<HierarchyObject*>(created._object);
	// Takes the reference that the last line of the test gives back.
	AddReference(clone);
	_names[clone] = "R'";
	BaseArray<HierarchyObject*> children;
	ASSERT_EQ(clone->GetChildren(children, Branch(1)), nullptr);
	ASSERT_EQ(children.GetCount(), 2);
	// The copies are new objects without names, so they are labelled here before Children prints
	// them.
	_names[children[0]] = "A'";
	_names[children[1]] = "B'";
	EXPECT_EQ(Children(clone, Branch(1)), "A',B'");
	HierarchyObject* d = children[0]->GetFirstChild(Branch(2));
	_names[d] = "D'";
	EXPECT_EQ(Children(children[0], Branch(2)), "D'");
	EXPECT_NE(d, nullptr);
	ReleaseObjectRef(d);
	EXPECT_EQ(Take(clone->GetParent()), "null");
	// R itself has the owner 5 at this point; neither its clone nor the cloned child may have one.
	EXPECT_EQ(OwnerOf(clone), -1);
	EXPECT_EQ(OwnerOf(children[0]), -1);
	// R and P are both watched, yet building the clone's subtree inserts nodes without telling
	// anyone.
	EXPECT_EQ(_events, std::vector<std::string>{});
	for (HierarchyObject* child : children)
		ReleaseObjectRef(child);
	ReleaseObjectRef(clone);
}

TEST_F(HierarchyObjectTest, CreationFailsWithoutItsObservables)
{
	// With no class for its observables, the object cannot be set up. Creation then has to return
	// null together with the shared null-return error rather than an object that is only partly
	// usable.
	observableStaticInterfaceTable.CreateObservable = [](const Id&, ClassImpl*, const ComponentDescriptor*) -> ClassImpl* { return nullptr; };
	ClassImpl* bare = MakeClass({&hierarchyObjectComponent});
	Result<void*> created{nullptr, nullptr};
	classInterfaceTable.Create(created, bare);
	EXPECT_EQ(created._value, nullptr);
	EXPECT_EQ(created._error, PrivateGetNullReturnError(0));
}

// Overrides that count their calls and do what the class does.
struct CountingOverrides
{
	// The replaced methods, stored by the test so that the overrides can forward to them. Both
	// have to be set before a method of a node of the derived class is called.
	static inline MethodSlot getNext = nullptr;
	static inline MethodSlot insertAfter = nullptr;
	static inline Int getNextCalls = 0;
	static inline Int insertAfterCalls = 0;

	static HierarchyObject* GetNext(void* data)
	{
		++getNextCalls;
		// The slot is stored without its signature, so it must be cast back to the exact type of
		// this method before the call.
		return reinterpret_cast<HierarchyObject::GetLinkMethod>(getNext)(data);
	}
	static ErrorMarker InsertAfter(void* data, HierarchyObject* prev)
	{
		++insertAfterCalls;
		return reinterpret_cast<HierarchyObject::RelativeMethod>(insertAfter)(data, prev);
	}
};

TEST_F(HierarchyObjectTest, CompositeOperationsCallOverridesOfDerivedClasses)
{
	// A class of its own, so the counting overrides do not touch the fixture's class and only A
	// and B are counted.
	ClassImpl* derived = MakeClass({&observerObjectComponent, &hierarchyObjectComponent});
	CountingOverrides::getNext = Override(derived, Method::GET_NEXT, reinterpret_cast<MethodSlot>(&CountingOverrides::GetNext));
	CountingOverrides::insertAfter = Override(derived, Method::INSERT_AFTER, reinterpret_cast<MethodSlot>(&CountingOverrides::InsertAfter));
	CountingOverrides::getNextCalls = 0;
	CountingOverrides::insertAfterCalls = 0;
	HierarchyObject* p = Node("P");
	HierarchyObject* a = Node("A", derived);
	ASSERT_EQ(a->InsertAsLastChildOf(p, Branch(0)), nullptr);
	// A is alone, so a single call that returns null already ends the search for the end of its
	// chain.
	EXPECT_EQ(CountingOverrides::getNextCalls, 1) << "the chain end is found through GetNext";
	HierarchyObject* b = Node("B", derived);
	ASSERT_EQ(b->InsertAsLastChildOf(p, Branch(0)), nullptr);
	// The count is still 1 after two insertions: the first went into an empty branch, where there
	// was no sibling to insert after.
	EXPECT_EQ(CountingOverrides::insertAfterCalls, 1) << "appending goes through InsertAfter";
	EXPECT_EQ(Children(p, Branch(0)), "A,B");
}

TEST_F(HierarchyObjectTest, AFailedOwnerCopyUndoesTheInsertion)
{
	struct Case
	{
		const char* _name;
		// The relative: a middle child, the first child, an empty branch's parent, or a parentless owned sibling.
		Method _method;
		const char* _relative;
		const char* _children;
	};
	const Case cases[] = {
		{"after a middle child", Method::INSERT_AFTER, "X", "X,Y"},
		{"before the first child", Method::INSERT_BEFORE, "X", "X,Y"},
		{"into an empty branch", Method::INSERT_AS_FIRST_CHILD_OF, "E", "X,Y"},
		{"before a sibling without parent", Method::INSERT_BEFORE, "S", "X,Y"},
	};
	for (const Case& c : cases)
	{
		_names.clear();
		HierarchyObject* p = OwnedNode("P", 9);
		HierarchyObject* x = Node("X");
		ASSERT_EQ(x->InsertAsLastChildOf(p, Branch(0)), nullptr);
		ASSERT_EQ(Node("Y")->InsertAsLastChildOf(p, Branch(0)), nullptr);
		HierarchyObject* e = OwnedNode("E", 9);
		HierarchyObject* s = OwnedNode("S", 9);
		HierarchyObject* a = FreeChain({"A", "B"});
		HierarchyObject* b = a->GetNext();
		ReleaseObjectRef(b);
		// K under B is the third node to receive the owner, one more than the budget allows, and
		// the failure comes after A and B were already changed.
		HierarchyObject* k = Node("K");
		ASSERT_EQ(k->InsertAsFirstChildOf(b, Branch(0)), nullptr);
		Watch(p, false);
		Watch(e, false);
		_events.clear();
		// A and B get the owner, K's copy fails.
		BudgetedOwner::copiesLeft = 2;
		HierarchyObject* relative = std::string(c._relative) == "X" ? x : std::string(c._relative) == "E" ? e : s;
		const ErrorMarker error = c._method == Method::INSERT_AFTER ? a->InsertAfter(relative)
			: c._method == Method::INSERT_BEFORE					? a->InsertBefore(relative)
																	: a->InsertAsFirstChildOf(relative, Branch(0));
		// Lifted before the second insertion below, which needs its copies to succeed.
		BudgetedOwner::copiesLeft = -1;
		// The copy's own error comes back unchanged, recognised by its address.
		EXPECT_EQ(error, &datatypetest::copyFailure) << c._name;
		EXPECT_EQ(Children(p, Branch(0)), c._children) << c._name;
		EXPECT_EQ(Children(e, Branch(0)), "") << c._name;
		EXPECT_EQ(Chain(a), "A,B") << c._name;
		EXPECT_EQ(Chain(s), "S") << c._name;
		EXPECT_EQ(Take(s->GetPrev()), "null") << c._name;
		// A and B had received their copies before K's failed; these must be taken back as well.
		for (HierarchyObject* node : {a, b, k})
			EXPECT_EQ(OwnerOf(node), -1) << c._name << " " << Name(node);
		EXPECT_EQ(Take(a->GetPrev()), "null") << c._name;
		EXPECT_EQ(Take(a->GetParent()), "null") << c._name;
		EXPECT_EQ(Take(b->GetParent()), "null") << c._name;
		// The watched parents hear nothing of an insertion that was undone, so the owner has to be
		// copied before the first notification.
		EXPECT_EQ(_events, std::vector<std::string>{}) << c._name;
		// The chain can go in afterwards.
		EXPECT_EQ(a->InsertAsLastChildOf(p, Branch(0)), nullptr) << c._name;
		EXPECT_EQ(Children(p, Branch(0)), "X,Y,A,B") << c._name;
	}
}

TEST_F(HierarchyObjectTest, ASiblingThatOutlivesItsChainLosesTheLinkBack)
{
	HierarchyObject* a = Node("A");
	// Takes A out of the fixture's list, so that the release below drops its last reference. It
	// must follow A's creation directly, while A is still the last entry.
	_held.pop_back();
	HierarchyObject* b = Node("B");
	ASSERT_EQ(b->InsertAfter(a), nullptr);
	ReleaseObjectRef(a);
	// B does not hold A, so its link back would dangle if A did not clear it on its way out.
	EXPECT_EQ(Take(b->GetPrev()), "null");
}

TEST_F(HierarchyObjectTest, LongChainsAndDeepTreesNeedNoStack)
{
	// Each node released, owned or cloned recursively would take several
	// frames: these sizes overflow the default stack many times over.
	constexpr Int SIBLINGS = 100000;
	constexpr Int DEPTH = 50000;
	// Made directly rather than through Node: references held by the fixture would keep the nodes
	// alive, and the chain would not go in one sweep.
	HierarchyObject* head = static_cast<HierarchyObject*>(Create(_class));
	for (Int i = 1; i < SIBLINGS; ++i)
	{
		auto* node = static_cast<HierarchyObject*>(Create(_class));
		ASSERT_EQ(node->InsertBefore(head), nullptr);
		// The new node's link now holds the old head, so each node behind the head is left with
		// that one reference.
		ReleaseObjectRef(head);
		head = node;
	}
	// Drops the only outside reference, so the release of one node carries on through the other
	// 99999.
	ReleaseObjectRef(head);

	HierarchyObject* root = static_cast<HierarchyObject*>(Create(_class));
	HierarchyObject* leaf = root;
	// A second reference, because the loop gives away the one that root stands for. It keeps the
	// leaf usable for the owner check.
	AddReference(leaf);
	for (Int i = 1; i < DEPTH; ++i)
	{
		auto* node = static_cast<HierarchyObject*>(Create(_class));
		// The tree grows from the leaf upwards, each new node taking the tree so far as its child.
		// The leaf ends 49999 levels below the root.
		ASSERT_EQ(root->InsertAsFirstChildOf(node, Branch(0)), nullptr);
		ReleaseObjectRef(root);
		root = node;
	}
	HierarchyObject* owner = OwnedNode("O", 4);
	// A single insertion has to carry the owner down through the whole depth to the leaf.
	ASSERT_EQ(root->InsertAsFirstChildOf(owner, Branch(0)), nullptr);
	EXPECT_EQ(OwnerOf(leaf), 4);
	const CreatedObject clone = CloneObject(root);
	ASSERT_EQ(clone._error, nullptr);
	AddReference(clone._object);
	// Gives up the clone's reference, so the copied tree is released from its root down.
	ReleaseObjectRef(clone._object);
	ReleaseObjectRef(leaf);
	// The tree now hangs on O, which the fixture holds, so its own release from the top happens in
	// TearDown.
	ReleaseObjectRef(root);
}

} // namespace
} // namespace tarvo::observabletest
