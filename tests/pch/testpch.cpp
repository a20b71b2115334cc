// The owner of the tests' precompiled header: built with the flags of every
// test executable, run by nobody.
int main()
{
	return 0;
}
