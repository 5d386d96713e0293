// The parent project's own program: built as C++17, the parent's choice.
static_assert(__cplusplus == 201703L, "the parent's C++ standard was changed");

int main() { return 0; }
