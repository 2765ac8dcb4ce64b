// Carries the programs' resources for resources_test.cpp; never run.
int main() {
    return 0;
}
