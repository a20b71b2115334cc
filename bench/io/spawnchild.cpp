// The child the process-start benchmark starts: it ends at once.
int main()
{
	return 0;
}
