/* A Windows program that does nothing: the update tests' installers, told apart by their version resource. */
int main(void)
{
    return 0;
}
