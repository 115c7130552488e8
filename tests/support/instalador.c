// SPDX-License-Identifier: AGPL-3.0-or-later
/* A Windows program that does nothing: the update tests' installers, told apart by their version resource. */
int main(void)
{
    return 0;
}
