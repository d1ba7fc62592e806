def test_tree_imports_its_own_copies(tree):
    out = tree.check(
        f"""
        import korvane.coordinate, korvane.footer
        print(korvane.coordinate.__file__.startswith({str(tree.root)!r}))
        """
    )
    assert out.strip() == "True"
