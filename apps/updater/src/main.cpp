// Placeholder until the entry point is built.
int main()
{
    return 0;
}
