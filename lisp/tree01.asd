;;;; The installed module as a prebuilt system: nothing to compile, one compiled file, which
;;;; is loaded through tree01.lisp beside it (standard input untouched, documentation and
;;;; source locations set, the module provided) rather than as a filter. ASDF finds this
;;;; file through the links the install makes to it.

(defsystem "tree01"
  :class asdf::prebuilt-system
  ;; This file's true name, links resolved: ASDF resolves links of physical pathnames only,
  ;; and the link in SYS: is found as a logical one.
  :pathname #.(make-pathname :name nil :type nil :version nil :defaults *load-truename*)
  :description "Ordered sets and key comparisons, an extension module written in C++"
  :components ((:compiled-file "tree01" :type "fas"
                :perform (load-op (operation component)
                           (declare (ignore operation))
                           ;; Loaded once per image, whichever of REQUIRE and ASDF comes first.
                           (unless (member "TREE01" *modules* :test #'string=)
                             (load (make-pathname :type "lisp"
                                                  :defaults (component-pathname component))))))))
