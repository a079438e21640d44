# Shortcuts for the scripts that do the work.
.PHONY: run test deps build bench
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
deps:
	bash scripts/install-deps.sh
build:
	bash scripts/build.sh
bench:
	bash scripts/bench.sh
